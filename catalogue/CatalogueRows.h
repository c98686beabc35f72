#pragma once
// The rows of the settings and text catalogue as data: one table per group, in
// the order of registration. TavolierConfiguration registers them.
#include <span>

namespace tvl::catalogue {

// How a row is registered: AddTextItem, AddTypedItem or AddKeyItem.
enum class RowKind { Text, Typed, Key };

// A row's value: a text, or (for one row only) a whole number.
struct RowValue {
    const char *text = "";
    int number = 0;
    bool isNumber = false;

    constexpr RowValue(const char *value) : text(value) {}
    constexpr RowValue(int value) : number(value), isNumber(true) {}
};

// One row. Texts are UTF-8 exactly as registered: the two characters backslash
// and n stay two characters (GetDescription turns them into a line break), and
// double or trailing blanks are part of the text.
struct Row {
    RowKind kind;
    const char *key;
    RowValue value;
    const char *text;
    const char *textEx;     // text and key rows
    const char *typeName;   // typed rows
    const char *typeOption; // typed rows
};

std::span<const Row> MainList();
std::span<const Row> ImporterTexts();
std::span<const Row> TypedSettings();
std::span<const Row> PlayerMenuTexts();
std::span<const Row> ServerItems();
std::span<const Row> ArtgalleryTexts();

} // namespace tvl::catalogue
