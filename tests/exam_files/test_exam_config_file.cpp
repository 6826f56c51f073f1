/*
 * Exercises reading, looking up and writing exam configurations. Bytes go through parse into a
 * settings map and an item list, or into an error with no config; the accessors then pick a key,
 * its alternative or a default. In the other direction a Draft is serialized to bytes, which the
 * tests compare exactly, parse again, or save to a temporary folder and read back. A save returns
 * no value on success and an error text on failure, and the failure cases also check what is left
 * on disk.
 */
#include "exam_files/exam_config_file.h"

#include "support/file_bytes.h"
#include "support/file_size_limit.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <vector>

namespace {

using Settings = QMap<QString, QString>;

// One input that must parse, with the complete settings and items expected from it. Input that
// must fail goes into the test of unreadable content, since the loop over this table asserts a
// config.
struct ReadCase {
    const char* name;
    QByteArray bytes;
    Settings settings;
    std::vector<ExamItem> items;
};

// Up to a comment that names 試験項目, a line gives a setting from its first two fields, so "1,10,90"
// there becomes key "1" with value "10". After that comment, lines of three or more fields are
// items and shorter ones are skipped.
TEST(ExamConfigFile, ReadsFilesByTheLineRules) {
    const std::vector<ReadCase> cases = {
        {"empty file", "", {}, {}},
        {"line feeds", "a,1\nb,2\n# 試験項目\n1,10,90\n", {{"a", "1"}, {"b", "2"}}, {{1, 10, 90}}},
        {"carriage return and line feed",
         "a,1\r\nb,2\r\n# 試験項目\r\n1,10,90\r\n",
         {{"a", "1"}, {"b", "2"}},
         {{1, 10, 90}}},
        {"lone carriage returns",
         "a,1\rb,2\r# 試験項目\r1,10,90",
         {{"a", "1"}, {"b", "2"}},
         {{1, 10, 90}}},
        {"mixed line ends",
         "a,1\r\n\rb,2\n# 試験項目\r1,10,90\r\n2,20,80",
         {{"a", "1"}, {"b", "2"}},
         {{1, 10, 90}, {2, 20, 80}}},
        {"byte-order mark stays on a key",
         UTF8_BOM + "試験名,A\n",
         {{QChar(0xFEFF) + QStringLiteral("試験名"), "A"}},
         {}},
        {"byte-order mark hides the item section line",
         UTF8_BOM + "# 試験項目\n1,10,90\n",
         {{"1", "10"}},
         {}},
        {"ideographic and other white space trimmed",
         "\u3000試験名\u3000,\u3000前期 \u3000\n\t# 試験項目\n\u3000 1 , 10 ,\u300090\u3000\n",
         {{"試験名", "前期"}},
         {{1, 10, 90}}},
        {"inner white space of a value kept",
         "試験名, 前期 実技 \n",
         {{"試験名", "前期 実技"}},
         {}},
        {"item lines before the section are settings", "1,10,90\n", {{"1", "10"}}, {}},
        {"single fields ignored", "試験名\n# 試験項目\n", {}, {}},
        {"two-field lines in the section ignored",
         "# 試験項目\norder,random\n1,10,90\n2,20\n",
         {},
         {{1, 10, 90}}},
        {"column heads and comments in the section skipped",
         "# 試験項目\n項目,深度,角度\nitem,depth,angle\n# note\n\n1,10,90,extra\n",
         {},
         {{1, 10, 90}}},
        {"any comment naming the section starts it",
         "## 以下は試験項目\n1,10,90\n",
         {},
         {{1, 10, 90}}},
        {"decimal depth and signed values",
         "# 試験項目\n1,10.5,4.5e1\n+2,-5,.5\n",
         {},
         {{1, 10.5, 45}, {2, -5, 0.5}}},
        {"no section gives no items",
         "試験名,A\n鍼体長,50\n",
         {{"試験名", "A"}, {"鍼体長", "50"}},
         {}},
        {"duplicates and gaps kept in file order",
         "# 試験項目\n3,10,90\n3,20,80\n1,30,70\n",
         {},
         {{3, 10, 90}, {3, 20, 80}, {1, 30, 70}}},
        {"later key wins, empty value present",
         "試験名,A\n試験名,B\nexam_name,\n",
         {{"試験名", "B"}, {"exam_name", ""}},
         {}},
        {"quotes the writer would not write stay",
         "試験名,\"前期\"\nx,\"a,b\nq\"r,s\n",
         {{"試験名", "\"前期\""}, {"x", "\"a"}, {"q\"r", "s"}},
         {}},
        {"quoted fields as the writer writes them",
         "試験名,\"a,b\"\ny,\"say \"\"hi\"\"\",z\n",
         {{"試験名", "a,b"}, {"y", "say \"hi\""}},
         {}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = ExamConfigFile::parse(c.bytes);
        // Ends the test on a refused input, as the lines below dereference the config.
        ASSERT_TRUE(result.config.has_value()) << result.error.toStdString();
        // The whole map is compared, so a stray key fails as well as a missing one.
        EXPECT_EQ(result.config->settings, c.settings);
        EXPECT_EQ(result.config->items, c.items);
    }
}

// One bad line rejects the file: "2,deep,90" fails although the item before it reads.
// "order,random,x" has three fields, so after the section line it is taken as an item and its
// number does not read. The bytes ED A0 80 would decode to U+D800, a surrogate that UTF-8 does not
// allow.
TEST(ExamConfigFile, FailsAsAWholeOnUnreadableContent) {
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"item number with a decimal point", "# 試験項目\n1.0,10,90\n"},
        {"depth not a number", "# 試験項目\n1,10,90\n2,deep,90\n"},
        {"angle not a number", "# 試験項目\n1,10,nan\n"},
        {"key line with three fields after the section", "# 試験項目\norder,random,x\n"},
        {"invalid UTF-8", "試験名,\xFF\n"},
        {"truncated UTF-8 at the end", "試験名,\xE5\x90"},
        {"encoded surrogate", "試験名,\xED\xA0\x80\n"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const auto result = ExamConfigFile::parse(bytes);
        EXPECT_FALSE(result.config.has_value());
        // Some message must be there; its wording is left open in this test.
        EXPECT_FALSE(result.error.isEmpty());
    }
}

TEST(ExamConfigFile, RefusesNumericSettingsThatDoNotReadNamingKeyAndValue) {
    // In the second row 角度許容誤差 holds a readable 5, but tolerance_angle takes precedence, so its
    // "5度" is the value that has to read. An empty value counts as unreadable too and does not
    // fall back to the default.
    const std::vector<std::pair<QByteArray, QString>> refused = {
        {"深さ許容誤差,abc\n", "深さ許容誤差 = abc"},
        {"tolerance_angle,5度\n角度許容誤差,5\n", "tolerance_angle = 5度"},
        {"鍼体長,forty\n", "鍼体長 = forty"},
        {"tolerance_depth,\n", "tolerance_depth = "},
    };
    for (const auto& [bytes, named] : refused) {
        SCOPED_TRACE(named.toStdString());
        const auto result = ExamConfigFile::parse(bytes);
        EXPECT_FALSE(result.config.has_value());
        // Fixes the key and value at the end of the message and leaves its opening free. For the
        // empty value the message ends in "= " with the blank kept.
        EXPECT_TRUE(result.error.endsWith(named)) << result.error.toStdString();
    }
    // A Japanese key overridden by its English alternative is read by no one.
    const auto shadowed =
        ExamConfigFile::parse("深さ許容誤差,abc\ntolerance_depth,4\n鍼体長,50.0\n");
    ASSERT_TRUE(shadowed.config.has_value()) << shadowed.error.toStdString();
    EXPECT_EQ(shadowed.config->tolerance_depth(), 4.0);
    EXPECT_EQ(shadowed.config->needle_length(), 50.0);
}

TEST(ExamConfigFile, WritesTheEditorsRowsExactly) {
    ExamConfigFile::Draft draft;
    draft.exam_name = "前期";
    // Three untouched items come out as 10 mm at 90 degrees, numbered 1 to 3 by position.
    draft.items = {{}, {}, {}};
    // The comment must stay the first line: parse keeps a byte-order mark as part of the text
    // after it, so a setting written there would read back under a key that begins with U+FEFF.
    const QByteArray expected = UTF8_BOM +
                                "# 試験設定ファイル\r\n"
                                "試験名,前期\r\n"
                                "鍼体長,40\r\n"
                                "深さ許容誤差,5\r\n"
                                "角度許容誤差,5\r\n"
                                "order,sequential\r\n"
                                "\r\n"
                                "# 試験項目\r\n"
                                "項目,深度,角度\r\n"
                                "1,10,90\r\n"
                                "2,10,90\r\n"
                                "3,10,90\r\n";
    EXPECT_EQ(ExamConfigFile::serialize(draft), expected);
}

TEST(ExamConfigFile, WhatTheWriterWritesReadsBack) {
    // These names hold commas and quotes, so they survive only if parse undoes the quoting that
    // serialize adds. Without quotes "前期, 第2回" would be cut at the comma and read back as "前期".
    const std::vector<QString> names = {"前期", "前期, 第2回", "\"特別\" 試験", "a,\"b\",c", "\"x"};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        ExamConfigFile::Draft draft;
        draft.exam_name = name;
        draft.needle_length = 50;
        draft.tolerance_depth = 3;
        draft.tolerance_angle = 12;
        draft.random_order = true;
        draft.items = {{15, 45}, {50, 25}};
        const auto result = ExamConfigFile::parse(ExamConfigFile::serialize(draft));
        ASSERT_TRUE(result.config.has_value()) << result.error.toStdString();
        const ExamConfig& config = *result.config;
        EXPECT_EQ(config.exam_name(), name);
        EXPECT_EQ(config.needle_length_text(), "50");
        EXPECT_EQ(config.tolerance_depth(), 3.0);
        EXPECT_EQ(config.tolerance_angle(), 12.0);
        EXPECT_TRUE(config.random_order());
        // The item numbers 1 and 2 come from the positions in the draft, where just depth and
        // angle were given.
        EXPECT_EQ(config.items, (std::vector<ExamItem>{{1, 15, 45}, {2, 50, 25}}));
        // Name, needle length, two tolerances and order make five; a column head or a marked
        // comment line read as a setting would raise the count.
        EXPECT_EQ(config.settings.size(), 5);
    }
}

TEST(ExamConfig, AccessorsPreferTheAlternativeKeyThenDefault) {
    ExamConfig empty;
    EXPECT_EQ(empty.exam_name(), "実技試験");
    EXPECT_EQ(empty.needle_length_text(), "40");
    EXPECT_EQ(empty.needle_length(), 40.0);
    EXPECT_EQ(empty.tolerance_depth(), 5.0);
    EXPECT_EQ(empty.tolerance_angle(), 5.0);
    EXPECT_FALSE(empty.random_order());
    // The plain lookup gives no value when neither key is present; the defaults above come from
    // the accessors.
    EXPECT_FALSE(empty.setting("exam_name", "試験名").has_value());

    ExamConfig both;
    // The needle length is 30 and the angle tolerance 8, because the English key beats the
    // Japanese one beside it. 深さ許容誤差 stands alone, so its 2 is used in place of the default 5.
    both.settings = {{"試験名", "A"},         {"exam_name", ""},     {"鍼体長", "60"},
                     {"needle_length", "30"}, {"深さ許容誤差", "2"}, {"角度許容誤差", "7.5"},
                     {"tolerance_angle", "8"}};
    EXPECT_EQ(both.exam_name(), "");  // present though empty, so it wins
    EXPECT_EQ(both.needle_length_text(), "30");
    EXPECT_EQ(both.tolerance_depth(), 2.0);
    EXPECT_EQ(both.tolerance_angle(), 8.0);

    // The comparison is exact and case-sensitive: "Random" and the unknown "shuffle" both mean
    // file order, without an error.
    for (const auto& [order, random] : std::vector<std::pair<QString, bool>>{
             {"random", true}, {"Random", false}, {"sequential", false}, {"shuffle", false}}) {
        ExamConfig config;
        config.settings.insert("order", order);
        EXPECT_EQ(config.random_order(), random) << order.toStdString();
    }
}

// Builds an equal draft on each call, so a test can save one and compare the file with the
// serialized form of another.
ExamConfigFile::Draft sample_draft() {
    ExamConfigFile::Draft draft;
    draft.exam_name = "後期";
    draft.items = {{20, 60}};
    return draft;
}

TEST(ExamConfigFile, LoadsFromDiskAndReportsTheSystemsError) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("exam.csv");
    ASSERT_TRUE(write_bytes(path, "試験名,A\n# 試験項目\n1,10,90\n"));
    const auto loaded = ExamConfigFile::load(path);
    ASSERT_TRUE(loaded.config.has_value());
    EXPECT_EQ(loaded.config->items.size(), 1u);

    const auto missing = ExamConfigFile::load(dir.filePath("missing.csv"));
    EXPECT_FALSE(missing.config.has_value());
    // The system's text is passed on unchanged, with no path or prefix added.
    EXPECT_EQ(missing.error, "No such file or directory");

    const auto folder = ExamConfigFile::load(dir.path());
    EXPECT_FALSE(folder.config.has_value());
    EXPECT_EQ(folder.error, "Is a directory");
}

TEST(ExamConfigFile, SaveReplacesTheWholeFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("exam_config.csv");
    // The old file is longer than the new content, so a write over it without truncation would
    // leave a tail of x bytes.
    ASSERT_TRUE(write_bytes(path, QByteArray(4096, 'x')));
    EXPECT_EQ(ExamConfigFile::save(path, sample_draft()), std::nullopt);
    EXPECT_EQ(read_bytes(path), ExamConfigFile::serialize(sample_draft()));
    // A visible temporary file left beside the saved one would show up in this list.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"exam_config.csv"});
}

TEST(ExamConfigFile, FailedSaveReportsAndLeavesNothingBehind) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto into_missing_folder =
        ExamConfigFile::save(dir.filePath("no/such.csv"), sample_draft());
    ASSERT_TRUE(into_missing_folder.has_value());
    EXPECT_FALSE(into_missing_folder->isEmpty());

    // A folder already holds the target name, so the save cannot put a file there. QDir::Files
    // leaves folders out of the listing below, hence the empty list.
    QDir(dir.path()).mkdir("folder.csv");
    EXPECT_EQ(ExamConfigFile::save(dir.filePath("folder.csv"), sample_draft()),
              std::optional<QString>("Is a directory"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{});
}

TEST(ExamConfigFile, WriteFailingPartWayKeepsThePreviousFileIntact) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("exam_config.csv");
    const QByteArray previous = "試験名,旧\r\n";
    ASSERT_TRUE(write_bytes(path, previous));

    std::optional<QString> error;
    {
        // The byte-order mark and first comment line alone take more than 16 bytes, so the write
        // cannot finish. The inner block ends the limit before the checks, which is why the error
        // is declared outside it.
        const FileSizeLimit limit(16);
        error = ExamConfigFile::save(path, sample_draft());
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "File too large");
    EXPECT_EQ(read_bytes(path), previous);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"exam_config.csv"});
}

}  // namespace
