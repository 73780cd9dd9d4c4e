/*
 * Parses and prints speaker version texts by looking for one of two build markers anywhere in the
 * text. The release marker wins when both appear, the development marker comes next, and any other
 * text is kept unchanged as a branch name. description() prints each kind back, putting the
 * development marker in front of the build number again. qHash mixes the kind with only that
 * kind's own payload, so values that compare equal hash equal.
 */
#include "SoftwareVersion/NodraSoftwareVersion.h"

#include "SoftwareVersion/IntegerText.h"

#include <QHashFunctions>
#include <QStringList>

#include <utility>

namespace {
// Markers of the speaker's build system.
const QString releaseMarker = QStringLiteral("Ostenvale-");
const QString developmentMarker = QStringLiteral("Marlquay");
} // namespace

NodraSoftwareVersion::NodraSoftwareVersion(Kind kind, SemanticVersion version, std::int64_t build, QString text)
    : m_kind(kind), m_version(version), m_build(build), m_text(std::move(text))
{
}

NodraSoftwareVersion NodraSoftwareVersion::release(SemanticVersion version, QString suffix)
{
    return NodraSoftwareVersion(Kind::release, version, 0, std::move(suffix));
}

NodraSoftwareVersion NodraSoftwareVersion::development(std::int64_t build)
{
    return NodraSoftwareVersion(Kind::development, {}, build, {});
}

NodraSoftwareVersion NodraSoftwareVersion::branch(QString name)
{
    return NodraSoftwareVersion(Kind::branch, {}, 0, std::move(name));
}

std::optional<NodraSoftwareVersion> NodraSoftwareVersion::fromString(const QString& string)
{
    if (const qsizetype at = string.indexOf(releaseMarker); at >= 0) {
        // Text before the marker is ignored. After it, the text splits on "-" with empty pieces
        // dropped: "<marker>1.4.2-rc1" gives version "1.4.2" and the piece "rc1".
        QStringList pieces = string.mid(at + releaseMarker.size()).split(u'-', Qt::SkipEmptyParts);
        if (pieces.isEmpty())
            return std::nullopt;
        const auto version = SemanticVersion::fromString(pieces.takeFirst());
        if (!version)
            return std::nullopt;
        // The pieces left over are rejoined with a single "-", so a suffix written "a--b" comes
        // back as "a-b".
        return release(*version, pieces.join(u'-'));
    }
    if (const qsizetype at = string.indexOf(developmentMarker); at >= 0) {
        // Everything after the marker must be one integer. "<marker>366" gives build 366, while
        // "<marker>366a" fails the whole text instead of falling through to a branch.
        const auto build = SoftwareVersionText::parseInteger(QStringView(string).mid(at + developmentMarker.size()));
        if (!build)
            return std::nullopt;
        return development(*build);
    }
    // Neither marker is present, so the text is kept as it stands.
    return branch(string);
}

QString NodraSoftwareVersion::description() const
{
    switch (m_kind) {
    case Kind::release:
        return m_text.isEmpty() ? m_version.description() : m_version.description() + u'-' + m_text;
    case Kind::development:
        return developmentMarker + QString::number(m_build);
    case Kind::branch:
        return m_text;
    }
    Q_UNREACHABLE();
}

size_t qHash(const NodraSoftwareVersion& version, size_t seed) noexcept
{
    // The kind is mixed in first, so payloads of different kinds start from different seeds.
    seed = qHash(static_cast<int>(version.kind()), seed);
    switch (version.kind()) {
    case NodraSoftwareVersion::Kind::release:
        return qHashMulti(seed, version.version().major, version.version().minor, version.version().patch,
                          version.suffix());
    case NodraSoftwareVersion::Kind::development:
        return qHash(version.build(), seed);
    case NodraSoftwareVersion::Kind::branch:
        return qHash(version.name(), seed);
    }
    return seed;
}
