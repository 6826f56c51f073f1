#include "main/missing_qt_texts.h"

#include <cstring>

namespace {

struct Text {
    const char* context;
    const char* source;
    const char* japanese;
};

// What a file dialog shows in its type column besides the file types, whose names come from
// the desktop's shared MIME database (already Japanese on a Japanese desktop). "フォルダー" is
// the word that database uses, so that the column reads the same for folders and files.
constexpr Text TEXTS[] = {
    {"QAbstractFileIconProvider", "Folder", "フォルダー"},
    {"QAbstractFileIconProvider", "Drive", "ドライブ"},
    {"QAbstractFileIconProvider", "Shortcut", "ショートカット"},
    {"QAbstractFileIconProvider", "Unknown", "不明"},
    {"QAbstractFileIconProvider", "File", "ファイル"},
    {"QAbstractFileIconProvider", "%1 File", "%1 ファイル"},
};

}  // namespace

QString MissingQtTexts::translate(const char* context, const char* source_text,
                                  const char* /*disambiguation*/, int /*n*/) const {
    if (context == nullptr || source_text == nullptr) return {};
    for (const Text& text : TEXTS) {
        if (std::strcmp(context, text.context) == 0 && std::strcmp(source_text, text.source) == 0) {
            return QString::fromUtf8(text.japanese);
        }
    }
    return {};
}
