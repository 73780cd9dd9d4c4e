#pragma once

// Builds large, valid place trees as the cloud would send them, for tests and
// benchmarks that need volume: places with rooms, speakers with every key, audio
// sources with the four prefixed records and handle positions, unassigned speakers.
// The same options always give the same text.

#include <QByteArray>

namespace TestSupport {

struct PlaceTreeOptions {
    int places = 50;
    int roomsPerPlace = 10;
    int speakersPerRoom = 4;
    int sourcesPerRoom = 4;
    int unassignedSpeakers = 20;
    // Every n-th source lacks a required key (0: none), so a room skips it.
    int undecodableSourceEvery = 0;
    unsigned seed = 1;
};

class PlaceTreeGenerator {
public:
    // Compact JSON text of an OlvaneCloud::Types::Places tree.
    static QByteArray generate(const PlaceTreeOptions& options = {});
};

} // namespace TestSupport
