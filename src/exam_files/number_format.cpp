/*
 * Turns doubles into decimal text and strict decimal text into numbers. Rounding works on the
 * digits of the exact decimal expansion, and the signed text and the rounded double are both
 * derived from that one rounded text, so they cannot disagree. The readers first match a pattern
 * and then convert, and they return nothing unless the whole trimmed text is consumed. Conversions
 * use to_chars and from_chars, which ignore the locale.
 */
#include "exam_files/number_format.h"

#include <QRegularExpression>
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace {

// Every finite double is a dyadic fraction whose decimal expansion ends within 1074 digits
// after the point, so this many digits print it exactly.
constexpr int EXACT_FRACTION_DIGITS = 1100;
// Room for a sign, the 309 integer digits of the largest double, the point, the fraction and 8
// spare characters, so to_chars cannot run out of space.
constexpr std::size_t EXACT_BUFFER_SIZE = 1 + 309 + 1 + EXACT_FRACTION_DIGITS + 8;

QString non_finite_text(double value) {
    // NaN is tested first because it compares false with 0 and would otherwise come out as "inf".
    if (std::isnan(value)) {
        return QStringLiteral("nan");
    }
    return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
}

// Adds one unit in the last place of a string of decimal digits; returns whether a carry
// ran out of the front.
bool increment_digits(std::string& digits) {
    // Works from the last digit: "199" becomes "200" and returns false, while "99" becomes "00"
    // and returns true, leaving the caller to put the 1 in front.
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return false;
        }
        *it = '0';
    }
    return true;
}

}  // namespace

QString NumberFormat::fixed(double value, int decimals) {
    if (!std::isfinite(value)) {
        return non_finite_text(value);
    }
    if (decimals < 0) {
        decimals = 0;
    }
    // Printing every digit avoids rounding twice. The double written 0.15 is really 0.1499999...,
    // so one decimal gives "0.1".
    std::array<char, EXACT_BUFFER_SIZE> buffer{};
    const auto printed = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::fixed, EXACT_FRACTION_DIGITS);
    std::string_view exact(buffer.data(), static_cast<std::size_t>(printed.ptr - buffer.data()));

    const bool negative = !exact.empty() && exact.front() == '-';
    if (negative) {
        exact.remove_prefix(1);
    }
    const std::size_t point = exact.find('.');
    const std::string_view integer_part = exact.substr(0, point);
    const std::string_view fraction = exact.substr(point + 1);
    const auto kept_count = static_cast<std::size_t>(decimals);

    std::string digits(integer_part);
    digits.append(fraction.substr(0, kept_count));
    // At this point decimals must not exceed EXACT_FRACTION_DIGITS, because substr throws when it
    // starts past the end.
    const std::string_view rest = fraction.substr(kept_count);

    bool round_up = false;
    if (!rest.empty() && rest.front() > '5') {
        round_up = true;
    } else if (!rest.empty() && rest.front() == '5') {
        const bool beyond_half = rest.find_first_not_of('0', 1) != std::string_view::npos;
        // An exact half goes to the even digit: with one decimal 0.25 gives "0.2" and 0.75 gives
        // "0.8". With no decimals the last kept digit is the units digit, so 2.5 gives "2".
        const bool last_kept_odd = ((digits.back() - '0') % 2) == 1;
        round_up = beyond_half || last_kept_odd;
    }
    if (round_up && increment_digits(digits)) {
        // For 9.96 with one decimal, "99" has turned into "00" and becomes "100" here, which is
        // then split into "10.0".
        digits.insert(digits.begin(), '1');
    }

    // The sign comes from the original value, so -0.04 with one decimal reads "-0.0".
    std::string text = negative ? "-" : "";
    // Counted from the end, because a carry may have made the integer part one digit longer.
    const std::size_t integer_length = digits.size() - kept_count;
    text.append(digits, 0, integer_length);
    if (kept_count > 0) {
        text.push_back('.');
        text.append(digits, integer_length, kept_count);
    }
    return QString::fromStdString(text);
}

// The sign is judged on the rounded text, not the value: 0.0 gives "+0.0", -0.04 with one decimal
// gives "-0.0", and NaN gives "+nan".
QString NumberFormat::signed_fixed(double value, int decimals) {
    const QString text = fixed(value, decimals);
    return text.startsWith(u'-') ? text : u'+' + text;
}

double NumberFormat::round_to(double value, int decimals) {
    if (!std::isfinite(value)) {
        return value;
    }
    // Going through the text gives the double nearest to the decimal, without the error that
    // scaling by a power of ten could add.
    const std::string text = fixed(value, decimals).toStdString();
    double rounded = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), rounded);
    return rounded;
}

double NumberFormat::round_one_decimal(double value) { return round_to(value, 1); }

QString NumberFormat::shortest_real(double value) {
    if (!std::isfinite(value)) {
        return non_finite_text(value);
    }
    std::array<char, EXACT_BUFFER_SIZE> buffer{};
    // Without a precision argument, to_chars writes the fewest digits that read back as the same
    // double.
    const auto printed = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer.data(), printed.ptr - buffer.data());
    // A whole number such as 12 is printed without a point, so ".0" is added.
    if (!text.contains(u'.')) {
        text.append(QStringLiteral(".0"));
    }
    return text;
}

std::optional<int> NumberFormat::read_integer(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    const QString candidate = text.trimmed();
    if (!pattern.match(candidate).hasMatch()) {
        return std::nullopt;
    }
    // The pattern admits ASCII only, so the Latin-1 bytes are the characters themselves.
    const std::string trimmed = candidate.toStdString();
    // from_chars accepts a leading minus but not a plus, so the plus is skipped. The pattern has
    // already ensured that the text is not empty.
    const std::size_t start = trimmed.front() == '+' ? 1 : 0;
    int value = 0;
    const auto parsed =
        std::from_chars(trimmed.data() + start, trimmed.data() + trimmed.size(), value);
    // The pattern sets no limit on length, so a value such as 2147483648 is caught here as out of
    // range for a 32-bit int.
    if (parsed.ec != std::errc() || parsed.ptr != trimmed.data() + trimmed.size()) {
        return std::nullopt;
    }
    return value;
}

// Digits are needed on at least one side of the point: "5." and ".5" are read, "." is not. A value
// too large for a double, such as "1e999", passes the pattern but fails in from_chars and gives
// nothing.
std::optional<double> NumberFormat::read_real(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral("^[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    const QString candidate = text.trimmed();
    if (!pattern.match(candidate).hasMatch()) {
        return std::nullopt;
    }
    // The pattern admits ASCII only, so the Latin-1 bytes are the characters themselves.
    const std::string trimmed = candidate.toStdString();
    const std::size_t start = trimmed.front() == '+' ? 1 : 0;
    double value = 0.0;
    const auto parsed = std::from_chars(trimmed.data() + start, trimmed.data() + trimmed.size(),
                                        value, std::chars_format::general);
    if (parsed.ec != std::errc() || parsed.ptr != trimmed.data() + trimmed.size()) {
        return std::nullopt;
    }
    return value;
}
