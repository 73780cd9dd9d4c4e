#pragma once

#include <QString>

// A symbolic link at the log's name that leads to one of the log writer's own names beside
// it (a name a rotation uses, or an archive's) would have the log written where a rotation
// removes, judges or archives it, or created there when the link dangles. So at the opening,
// before anything is written through it, a fresh file takes the name in place of the link,
// and what the link led to is left to the rotation as that name's own.
namespace Logging::OwnNameLink {

// Replaces such a link at `path` by a fresh file, made and locked beside it, and says so
// on standard output. The fresh file's descriptor; -1 where the name is no such link, or
// with `failure` set where it could not be replaced.
int replace(const QString& path, QString& failure);

} // namespace Logging::OwnNameLink
