# Thin front over CMake; every target configures on first use.
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: all configure build run demo measure-demo test test-asan asan-build fuzz bench bench-frame bench-report bench-motion soak clean

all: build

$(BUILD)/build.ninja:
	cmake --preset default -B $(BUILD)

configure: $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/main/orvelin

demo: build
	$(BUILD)/src/main/orvelin --demo

measure-demo: build
	./scripts/run-demo.sh $(BUILD)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen QT_QPA_PLATFORMTHEME= ctest --output-on-failure -j $(JOBS)

# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/, at -O0: quicker to compile than -O1, and the tests spend
# their time in the uninstrumented OpenCV and Qt anyway), offscreen widget
# tests included. Run it before landing a change: CI runs only the fuzz
# targets sanitized. Each test program runs once, as one ctest entry, and
# leaves out the precise estimator's accuracy tests over rendered camera
# scenes (ORVELIN_TESTS_LEFT_OUT in tests/CMakeLists.txt says why).
test-asan: asan-build
	ctest --preset asan -j $(JOBS)

# The build of test-asan alone.
asan-build:
	cmake --preset asan
	cmake --build build-asan -j $(JOBS)

# libFuzzer targets (clang) over their seed corpora, FUZZ_SECONDS each.
fuzz:
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DORVELIN_BUILD_FUZZ=ON \
	  -DORVELIN_BUILD_TESTS=OFF -DORVELIN_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-fuzz --target fuzz_exam_config fuzz_csv_roundtrip fuzz_results_reader fuzz_process_frame -j $(JOBS)
	fuzz/run.sh $(or $(FUZZ_SECONDS),60) build-fuzz

bench: build
	$(BUILD)/bench/orvelin-bench

# One frame's measurement before the markers lock, on pictures a camera can
# deliver (noise, black, stripes, a wall, a scene), both estimators.
bench-frame: build
	$(BUILD)/bench/orvelin-frame-cost-bench

# The progress report of a class of 500 results files (orvelin-report).
bench-report: build
	$(BUILD)/bench/orvelin-report-bench

# The motion analysis per sample, and the live trace per frame on the GUI
# thread (budget: 2 ms a frame).
bench-motion: build
	$(BUILD)/bench/orvelin-motion-bench
	$(BUILD)/bench/orvelin-trace-bench

# Ten minutes of practice, test and exam cycles on the simulated camera,
# with memory and frame rate recorded (MINUTES=n to change the length).
soak: build
	BUILD=$(BUILD) ./scripts/soak.sh $(or $(MINUTES),10)

clean:
	rm -rf $(BUILD) build-asan build-fuzz
