#pragma once

#include "SoftwareVersion/SemanticVersion.h"

#include <QString>

#include <cstdint>
#include <optional>

// A speaker's operating-system version: a release (a semantic version and a
// suffix), a numbered development build, or any other build named by its text.
class NodraSoftwareVersion {
public:
    enum class Kind { release, development, branch };

    static NodraSoftwareVersion release(SemanticVersion version, QString suffix);
    static NodraSoftwareVersion development(std::int64_t build);
    static NodraSoftwareVersion branch(QString name);

    // Reads the speaker's version text. A text with the release marker is a
    // release or nothing; one with only the development marker a development
    // build or nothing; any other text (the empty one too) a branch.
    static std::optional<NodraSoftwareVersion> fromString(const QString& string);

    Kind kind() const { return m_kind; }
    // The payload of each case; the others' fields hold their zero values.
    const SemanticVersion& version() const { return m_version; }
    const QString& suffix() const { return m_text; }
    std::int64_t build() const { return m_build; }
    const QString& name() const { return m_text; }

    // "1.4.2" or "1.4.2-rc1"; "Marlquay366"; the branch's name.
    QString description() const;

    friend bool operator==(const NodraSoftwareVersion&, const NodraSoftwareVersion&) = default;

private:
    NodraSoftwareVersion(Kind kind, SemanticVersion version, std::int64_t build, QString text);

    Kind m_kind;
    SemanticVersion m_version;
    std::int64_t m_build = 0;
    QString m_text; // the release's suffix or the branch's name
};

size_t qHash(const NodraSoftwareVersion& version, size_t seed = 0) noexcept;
