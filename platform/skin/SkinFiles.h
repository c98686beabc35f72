#pragma once
// The skin files a program has read. A skin is read once per program and
// shared by all its windows: reading a file again whose content has not
// changed gives the document read the first time, without parsing and
// drawing it once more, and a file that could not be read gives the same
// failure, marked as already known (so it is logged once).
#include "platform/skin/SkinDocument.h"

#include <QString>

#include <memory>

namespace tvl::skin {

class SkinFiles {
public:
    struct Reading {
        std::shared_ptr<const SkinDocument> document; // null when the file cannot be read
        QString error;                                // why not: the file, the place in it and what is wrong
        bool known = false; // this content, or this failure, was met before in this program
    };

    static Reading read(const QString &path);
};

} // namespace tvl::skin
