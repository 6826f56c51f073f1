/*
 * Checks CSV output from the single field up to the encoded row: a comma, double quote, CR or LF
 * brings quotes around a field, with inner quotes doubled, while blanks and empty text stay bare.
 */
#include "exam_files/csv_writer.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(CsvWriter, QuotesOnlyFieldsThatNeedIt) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"前期", "前期"},
        {"", ""},
        {" a b ", " a b "},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"a\nb", "\"a\nb\""},
        {"a\rb", "\"a\rb\""},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.toStdString());
        EXPECT_EQ(CsvWriter::field(value), expected);
    }
}

TEST(CsvWriter, RowsEndWithCrLfAndAreUtf8) {
    // A row without fields is still a line end, which gives a blank line.
    EXPECT_EQ(CsvWriter::row({}), QStringLiteral("\r\n"));
    EXPECT_EQ(CsvWriter::row({"試験名", "a,b", "c"}), QStringLiteral("試験名,\"a,b\",c\r\n"));
    EXPECT_EQ(CsvWriter::row_utf8({"合"}), QByteArray("\xE5\x90\x88\r\n"));
    EXPECT_EQ(CsvWriter::byte_order_mark(), QByteArray("\xEF\xBB\xBF"));
}

}  // namespace
