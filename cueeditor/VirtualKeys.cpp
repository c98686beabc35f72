#include "cueeditor/VirtualKeys.h"

#include <array>
#include <utility>

namespace tvl {

namespace {

// Keys whose code is not the Qt key's own character code. The codes are those
// Windows gives the keys of a German keyboard; a character typed with Shift
// or AltGr has the code of the key it is on, since the shift state is not
// part of a key code. The first entry of a code is its key without Shift.
constexpr auto kTable = std::to_array<std::pair<int, int>>({
    // Control and navigation keys.
    {8, Qt::Key_Backspace},
    {9, Qt::Key_Tab},
    {9, Qt::Key_Backtab},
    {13, Qt::Key_Return},
    {13, Qt::Key_Enter},
    {16, Qt::Key_Shift},
    {17, Qt::Key_Control},
    {18, Qt::Key_Alt},
    {18, Qt::Key_AltGr},
    {19, Qt::Key_Pause},
    {20, Qt::Key_CapsLock},
    {27, Qt::Key_Escape},
    {32, Qt::Key_Space},
    {33, Qt::Key_PageUp},
    {34, Qt::Key_PageDown},
    {35, Qt::Key_End},
    {36, Qt::Key_Home},
    {37, Qt::Key_Left},
    {38, Qt::Key_Up},
    {39, Qt::Key_Right},
    {40, Qt::Key_Down},
    {44, Qt::Key_Print},
    {45, Qt::Key_Insert},
    {46, Qt::Key_Delete},
    {93, Qt::Key_Menu},
    {144, Qt::Key_NumLock},
    {145, Qt::Key_ScrollLock},
    // The number block's operators (with Qt's keypad modifier).
    {106, Qt::Key_Asterisk},
    {107, Qt::Key_Plus},
    {109, Qt::Key_Minus},
    {110, Qt::Key_Comma},
    {110, Qt::Key_Period},
    {111, Qt::Key_Slash},
    // The digit row with Shift and AltGr: ! " § $ % & / ( ) = and ² ³ { [ ] }.
    {49, Qt::Key_Exclam},
    {50, Qt::Key_QuoteDbl},
    {50, Qt::Key_twosuperior},
    {51, Qt::Key_section},
    {51, Qt::Key_threesuperior},
    {52, Qt::Key_Dollar},
    {53, Qt::Key_Percent},
    {54, Qt::Key_Ampersand},
    {55, Qt::Key_Slash},
    {55, Qt::Key_BraceLeft},
    {56, Qt::Key_ParenLeft},
    {56, Qt::Key_BracketLeft},
    {57, Qt::Key_ParenRight},
    {57, Qt::Key_BracketRight},
    {48, Qt::Key_Equal},
    {48, Qt::Key_BraceRight},
    // Letters typed with AltGr: @ on Q, € on E, µ on M.
    {81, Qt::Key_At},
    {69, 0x20ac}, // the euro sign, which Qt names by its character code
    {77, Qt::Key_mu},
    // The punctuation keys.
    {186, Qt::Key_Udiaeresis}, // Ü
    {187, Qt::Key_Plus},       // + * ~
    {187, Qt::Key_Asterisk},
    {187, Qt::Key_AsciiTilde},
    {188, Qt::Key_Comma}, // , ;
    {188, Qt::Key_Semicolon},
    {189, Qt::Key_Minus}, // - _
    {189, Qt::Key_Underscore},
    {190, Qt::Key_Period}, // . :
    {190, Qt::Key_Colon},
    {191, Qt::Key_NumberSign}, // # '
    {191, Qt::Key_Apostrophe},
    {192, Qt::Key_Odiaeresis}, // Ö
    {219, Qt::Key_ssharp},     // ß ? backslash
    {219, Qt::Key_Question},
    {219, Qt::Key_Backslash},
    {220, Qt::Key_AsciiCircum}, // ^ °
    {220, Qt::Key_Dead_Circumflex},
    {220, Qt::Key_degree},
    {221, Qt::Key_acute}, // ´ `
    {221, Qt::Key_Dead_Acute},
    {221, Qt::Key_QuoteLeft},
    {221, Qt::Key_Dead_Grave},
    {222, Qt::Key_Adiaeresis}, // Ä
    {226, Qt::Key_Less},       // < > |
    {226, Qt::Key_Greater},
    {226, Qt::Key_Bar},
});

// Codes of the number block that Qt reports as plain keys with the keypad modifier.
bool keypadCode(int code)
{
    return code >= 106 && code <= 111;
}

} // namespace

int virtualKeyFromQt(int qtKey, Qt::KeyboardModifiers modifiers)
{
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return keypad ? 96 + (qtKey - Qt::Key_0) : qtKey; // VK_NUMPAD0.., '0'..
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return qtKey; // 'A'..'Z'
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return 112 + (qtKey - Qt::Key_F1); // VK_F1..
    // A key of the number block first, the same character elsewhere after.
    for (const auto &[code, key] : kTable)
        if (key == qtKey && keypadCode(code) == keypad)
            return code;
    for (const auto &[code, key] : kTable)
        if (key == qtKey)
            return code;
    return 0;
}

int qtKeyFromVirtualKey(int virtualKey)
{
    if ((virtualKey >= '0' && virtualKey <= '9') || (virtualKey >= 'A' && virtualKey <= 'Z'))
        return virtualKey;
    if (virtualKey >= 96 && virtualKey <= 105)
        return Qt::Key_0 + (virtualKey - 96);
    if (virtualKey >= 112 && virtualKey <= 135)
        return Qt::Key_F1 + (virtualKey - 112);
    for (const auto &[code, key] : kTable)
        if (code == virtualKey)
            return key;
    return 0;
}

} // namespace tvl
