#pragma once

#include "JSON/Reader.h"

#include <QByteArray>

#include <optional>

namespace JSON {

// JSON text parsed once for reading through Readers, without building a Value tree:
// records read straight from the parsed form. Text that parse() refuses is refused here
// with the same DecodingError. Readers made from the document must not outlive it.
class Document {
public:
    explicit Document(const QByteArray& text);
    ~Document();

    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // The reader of the top-level value; keep it on the stack while reading.
    Reader root() const;
    // The whole document as a Value tree.
    Value toValue() &&;
    // Whether the text was parsed where it lies rather than from a copy (for tests).
    bool isParsedInPlace() const { return m_parsedInPlace; }

private:
    struct Parser;

    Parser* m_parser = nullptr;
    Reader::Node m_root;
    bool m_parsedInPlace = false;
    // The tree parser's reading, for the rare text the fast parser refuses while the
    // tree parser takes it (numbers beyond 64 bits, a byte order mark).
    std::optional<Value> m_tree;
};

} // namespace JSON
