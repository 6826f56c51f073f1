// Feeds arbitrary bytes to the exam configuration reader, which must refuse
// every text that is not well-formed UTF-8. A loaded configuration is then
// saved the way the editor would save it and read again: the editor's own
// output must always load, with the same items, and, for names that fit on
// one line, with the same settings.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QString>

#include "fuzz_check.h"
#include "exam_files/exam_config_file.h"

namespace {

// Well-formed UTF-8 as RFC 3629 defines it: shortest forms only, no
// surrogates, nothing above U+10FFFF.
bool is_valid_utf8(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = p[i];
        std::size_t len = 0;
        std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (i + len > n || p[i + 1] < lo || p[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
        }
        i += len;
    }
    return true;
}

// The editor only ever holds whole numbers; anything else is brought into
// int range first, since converting an out-of-range double is undefined.
int to_int(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::clamp(v, -1e9, 1e9));
}

ExamConfigFile::Draft draft_from(const ExamConfig& config) {
    ExamConfigFile::Draft draft;
    draft.exam_name = config.exam_name();
    draft.needle_length = to_int(config.needle_length());
    draft.tolerance_depth = to_int(config.tolerance_depth());
    draft.tolerance_angle = to_int(config.tolerance_angle());
    draft.random_order = config.random_order();
    for (const ExamItem& item : config.items) {
        draft.items.push_back({to_int(item.depth), to_int(item.angle)});
    }
    return draft;
}

bool same_draft(const ExamConfigFile::Draft& a, const ExamConfigFile::Draft& b) {
    if (a.items.size() != b.items.size()) return false;
    for (std::size_t i = 0; i < a.items.size(); ++i) {
        if (a.items[i].depth != b.items[i].depth || a.items[i].angle != b.items[i].angle) {
            return false;
        }
    }
    return a.exam_name == b.exam_name && a.needle_length == b.needle_length &&
           a.tolerance_depth == b.tolerance_depth && a.tolerance_angle == b.tolerance_angle &&
           a.random_order == b.random_order;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const ExamConfigFile::LoadResult loaded = ExamConfigFile::parse(bytes);
    FUZZ_REQUIRE(loaded.config.has_value() == loaded.error.isEmpty());
    // A load error quotes only short prefixes, so its message box fits on any screen.
    FUZZ_REQUIRE(loaded.error.size() < 200);
    if (!loaded.config) return 0;
    FUZZ_REQUIRE(is_valid_utf8(data, size));
    const ExamConfig& config = *loaded.config;
    FUZZ_REQUIRE(!config.unreadable_number());
    FUZZ_REQUIRE(config.needle_length() >= ExamConfig::MIN_NEEDLE_LENGTH &&
                 config.needle_length() <= ExamConfig::MAX_NEEDLE_LENGTH);
    (void)config.needle_length_text();

    const ExamConfigFile::Draft draft = draft_from(config);
    const ExamConfigFile::LoadResult reloaded =
        ExamConfigFile::parse(ExamConfigFile::serialize(draft));
    FUZZ_REQUIRE(reloaded.config.has_value());

    const std::vector<ExamItem>& items = reloaded.config->items;
    FUZZ_REQUIRE(items.size() == draft.items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        FUZZ_REQUIRE(items[i].item == static_cast<int>(i) + 1);
        FUZZ_REQUIRE(items[i].depth == draft.items[i].depth);
        FUZZ_REQUIRE(items[i].angle == draft.items[i].angle);
    }

    // A line break inside the name splits its row; the file format cannot carry it.
    if (!draft.exam_name.contains(u'\r') && !draft.exam_name.contains(u'\n')) {
        FUZZ_REQUIRE(same_draft(draft_from(*reloaded.config), draft));
    }
    return 0;
}
