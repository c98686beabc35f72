#pragma once
// Evaluates a JSON script (a list of commands) into a text. Commands may ask
// the user through message and input boxes; those go through ScriptDialogs,
// which the caller supplies: a program with windows passes ScriptMessageBoxes
// (webserver/ScriptMessageBoxes.h), a test its own answers.
#include "webserver/JSON.h"

#include <QString>

namespace tvl {

class ScriptDialogs {
public:
    virtual ~ScriptDialogs() = default;
    virtual void information(const QString &text, const QString &caption) = 0;
    virtual void warning(const QString &text, const QString &caption) = 0;
    // The answer typed; empty when the box is cancelled.
    virtual QString input(const QString &prompt, const QString &title, const QString &preset) = 0;
};

// Failures that reach the caller are vbrt::Error: 424 "Object required" for a
// script item or command that needs an object, 13 "Type mismatch" for a
// return member that is not a text.
class cJSONScript {
public:
    // Without dialogs nobody is asked: messages are dropped and an input
    // box counts as cancelled.
    explicit cJSONScript(ScriptDialogs *dialogs = nullptr);

    QString Eval(const QString &sJSON);
    QString ExecCommand(const JsonValue &value);

private:
    QString execMap(const JsonMap &map);
    QString runCommand(const QString &command, const JsonMap *O, const JsonValue &member);

    vbrt::Dictionary<QString> scriptVariables;
    int nestingDepth = 0;
    ScriptDialogs *m_dialogs;
};

} // namespace tvl
