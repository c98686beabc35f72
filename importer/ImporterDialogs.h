#pragma once
// The questions the importer's logic asks the user. The program answers them
// with its windows (WidgetDialogs); tests answer them directly.
#include <QString>

namespace tvl {

class ImporterDialogs {
public:
    enum Result { Closed = 0, Ok = 1, Ja = 6, Nein = 7 };

    virtual ~ImporterDialogs() = default;
    // buttons 4: JA and NEIN; any other value: OK. Returns a Result.
    virtual int ShowMessageBox(const QString &text, int buttons, const QString &title,
                               const QString &messageId = QString()) = 0;
    // The chosen folder, or "" when the user cancels.
    virtual QString PickFolder(const QString &prompt, const QString &startFolder, bool styleFlag) = 0;
};

} // namespace tvl
