// The fixed texts of a results file: the header block's marks and keys, the column heads and the
// judging marks. The writer that appends them and the readers that recognise them must agree to the
// letter.
#pragma once

#include <QString>
#include <QStringList>

struct ResultsFormat {
    static inline const QString INFO_MARK = QStringLiteral("# 試験情報");
    static inline const QString ROWS_MARK = QStringLiteral("# 結果");
    static inline const QString EXAM_NAME_KEY = QStringLiteral("試験名");
    static inline const QString DATE_KEY = QStringLiteral("実施日");
    static inline const QString NEEDLE_KEY = QStringLiteral("鍼体長");
    static inline const QString DEPTH_KEY = QStringLiteral("深さ許容誤差");
    static inline const QString ANGLE_KEY = QStringLiteral("角度許容誤差");
    // In the order the header block writes them.
    static inline const QStringList HEADER_KEYS = {EXAM_NAME_KEY, DATE_KEY, NEEDLE_KEY, DEPTH_KEY,
                                                   ANGLE_KEY};
    static inline const QStringList COLUMN_HEADS = {
        QStringLiteral("評価時刻"), QStringLiteral("学籍番号"), QStringLiteral("項目"),
        QStringLiteral("目標深度"), QStringLiteral("目標角度"), QStringLiteral("計測深度"),
        QStringLiteral("計測角度"), QStringLiteral("深度誤差"), QStringLiteral("角度誤差"),
        QStringLiteral("深度判定"), QStringLiteral("角度判定")};
    static inline const QString PASS_MARK = QStringLiteral("合");
    static inline const QString FAIL_MARK = QStringLiteral("否");
};
