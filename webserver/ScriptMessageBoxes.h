#pragma once
// The script evaluator's dialogs as Qt message and input boxes, for programs
// with windows.
#include "webserver/cJSONScript.h"

namespace tvl {

class ScriptMessageBoxes : public ScriptDialogs {
public:
    void information(const QString &text, const QString &caption) override;
    void warning(const QString &text, const QString &caption) override;
    QString input(const QString &prompt, const QString &title, const QString &preset) override;
};

} // namespace tvl
