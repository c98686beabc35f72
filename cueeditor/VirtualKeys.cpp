#include "cueeditor/VirtualKeys.h"

#include <array>
#include <utility>

namespace tvl {

namespace {

// Keys whose code is not the Qt key's own character code.
constexpr std::array<std::pair<int, int>, 45> kTable{{
    {8, Qt::Key_Backspace},     {9, Qt::Key_Tab},          {13, Qt::Key_Return},
    {16, Qt::Key_Shift},        {17, Qt::Key_Control},     {18, Qt::Key_Alt},
    {19, Qt::Key_Pause},        {20, Qt::Key_CapsLock},    {27, Qt::Key_Escape},
    {32, Qt::Key_Space},        {33, Qt::Key_PageUp},      {34, Qt::Key_PageDown},
    {35, Qt::Key_End},          {36, Qt::Key_Home},        {37, Qt::Key_Left},
    {38, Qt::Key_Up},           {39, Qt::Key_Right},       {40, Qt::Key_Down},
    {44, Qt::Key_Print},        {45, Qt::Key_Insert},      {46, Qt::Key_Delete},
    {93, Qt::Key_Menu},         {106, Qt::Key_multiply},   {107, Qt::Key_Plus},
    {109, Qt::Key_Minus},       {110, Qt::Key_Period},     {111, Qt::Key_Slash},
    {144, Qt::Key_NumLock},     {145, Qt::Key_ScrollLock}, {186, Qt::Key_Semicolon},
    {187, Qt::Key_Equal},       {188, Qt::Key_Comma},      {189, Qt::Key_Minus},
    {190, Qt::Key_Period},      {191, Qt::Key_Slash},      {192, Qt::Key_QuoteLeft},
    {219, Qt::Key_BracketLeft}, {220, Qt::Key_Backslash},  {221, Qt::Key_BracketRight},
    {222, Qt::Key_Apostrophe},  {226, Qt::Key_Less},       {13, Qt::Key_Enter},
    {219, Qt::Key_Udiaeresis},  {192, Qt::Key_Odiaeresis}, {222, Qt::Key_Adiaeresis},
}};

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
    if (qtKey == Qt::Key_Enter)
        return 13;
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
