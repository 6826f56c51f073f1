# Thin front over CMake; every target configures on first use.
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: all configure build run demo measure-demo test bench clean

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

bench: build
	$(BUILD)/bench/orvelin-bench

clean:
	rm -rf $(BUILD)
