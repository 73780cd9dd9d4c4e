/*
 * Produces a JSON document of places, rooms, speakers and sources for tests, sized by
 * PlaceTreeOptions. Every random value comes from one mt19937 seeded with options.seed and is
 * drawn in a fixed order of generation, so the same options give the same output on the same
 * build. Builder walks places, then their rooms with speakers and sources, then the unassigned
 * speakers. Most optional fields and flags follow the indexes rather than the random engine.
 * generate() serialises the result with nlohmann::json's dump().
 */
#include "PlaceTreeGenerator.h"

#include "Core/Constants.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <random>
#include <string>

namespace TestSupport {

namespace {

using Json = nlohmann::json;

// Formats up to three ints into a 64-byte buffer, and snprintf cuts off anything longer. For
// example, numbered("room-%03d-%02d", 4, 7) gives "room-004-07".
std::string numbered(const char* format, int a, int b = 0, int c = 0)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, a, b, c);
    return buffer;
}

std::string prefixed(const char* suffix)
{
    return std::string(Constants::devicePrefix) + suffix;
}

class Builder {
public:
    explicit Builder(const PlaceTreeOptions& options) : m_options(options), m_random(options.seed) {}

    Json tree()
    {
        Json places = Json::array();
        for (int place = 0; place < m_options.places; ++place)
            places.push_back(makePlace(place));
        Json unassigned = Json::array();
        for (int index = 0; index < m_options.unassignedSpeakers; ++index)
            unassigned.push_back(makeSpeaker(numbered("NDR-U%05d", index), std::nullopt, std::nullopt, index));
        // dump() writes object keys sorted by name, because nlohmann::json keeps objects in a
        // std::map, not in the order written here.
        return Json{{"places", std::move(places)}, {"unassigned_nodras", std::move(unassigned)}};
    }

private:
    // Each call makes a fresh distribution over the shared engine, so adding, removing or
    // reordering any draw changes every later value for a seed.
    double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(m_random); }
    int integer(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

    Json makePlace(int place)
    {
        const std::string placeID = numbered("place-%03d", place);
        Json rooms = Json::array();
        for (int room = 0; room < m_options.roomsPerPlace; ++room)
            rooms.push_back(makeRoom(placeID, place, room));
        // Organisation ids cycle over seven: place 9 gets "org-02". created_at uses month 1 +
        // place % 12 and day 1 + place % 28, so place 13 gives month 02, day 14.
        return Json{{"place_id", placeID},
                    {"organization_id", numbered("org-%02d", place % 7)},
                    {"name", numbered("Place %d", place + 1)},
                    {"lat", uniform(-60, 70)},
                    {"long", uniform(-180, 180)},
                    {"created_at", numbered("2023-%02d-%02dT09:14:31.000Z", 1 + place % 12, 1 + place % 28)},
                    {"rooms", std::move(rooms)}};
    }

    Json makeRoom(const std::string& placeID, int place, int room)
    {
        const std::string roomID = numbered("room-%03d-%02d", place, room);
        Json speakers = Json::array();
        for (int index = 0; index < m_options.speakersPerRoom; ++index)
            speakers.push_back(makeSpeaker(numbered("NDR-%03d%02d%02d", place, room, index), placeID, roomID, index));
        Json sources = Json::array();
        for (int index = 0; index < m_options.sourcesPerRoom; ++index)
            sources.push_back(makeSource(index));
        Json value{{"room_id", roomID},
                   {"place_id", placeID},
                   {"name", numbered("Room %d.%d", place + 1, room + 1)},
                   {"created_at", "2023-11-02T09:20:00.000Z"},
                   {"position", {{"x", uniform(-10, 10)}, {"y", uniform(-10, 10)}, {"scale", uniform(0.5, 2)}}},
                   {"is_mapped_by_user", room % 2 == 0},
                   {"nodras", std::move(speakers)},
                   {"sources", std::move(sources)}};
        // Rooms 2, 5, 8 and so on lack these three fields, so both shapes occur. Leaving them out
        // also skips their random draws.
        if (room % 3 != 2) {
            value["reference_circle"] = {{"x_m", uniform(-1, 1)}, {"y_m", uniform(-1, 1)},
                                         {"radius_m", uniform(1, 4)}, {"rotation_deg", uniform(-180, 180)}};
            value["listener_position"] = {{"x_m", uniform(-1, 1)}, {"y_m", uniform(-1, 1)}};
            value["tone_control"] = {{"bass", uniform(-6, 6)}, {"tilt", uniform(-3, 3)},
                                     {"version", "2"}, {"mapping_version", "1.3"}};
        }
        return value;
    }

    Json makeSpeaker(const std::string& serial, std::optional<std::string> placeID,
                     std::optional<std::string> roomID, int index)
    {
        static const char* roles[] = {"primary", "secondary", "secondary", "configuring"};
        // Roles cycle with the index: 0 primary, 1 and 2 secondary, 3 configuring. online is false
        // for indexes 4, 9 and so on, and time_sync_good is false for 0, 7 and so on.
        Json value{{"serial_number", serial},
                   {"ip_address", numbered("192.168.%d.%d", integer(0, 9), integer(2, 254))},
                   {"ssid", "HomeNet"},
                   {"nodra_state_version", std::to_string(integer(1, 900))},
                   {"room_state_version", std::to_string(integer(1, 200))},
                   {"last_seen_at", "2024-05-01T18:02:11.250Z"},
                   {"online", index % 5 != 4},
                   {"rssi", integer(-90, -30)},
                   {"wifi_channel", integer(1, 165)},
                   {"role", roles[index % 4]},
                   {"calibrated", index % 2 == 0},
                   {"olvane_os_version", "3.2.0"},
                   {"model", "Nodra One"},
                   {"position", {{"x", uniform(-3, 3)}, {"y", uniform(-3, 3)}, {"z", uniform(0, 2.5)},
                                 {"rotation", uniform(-180, 180)}}},
                   {"height_layer", index % 2},
                   {"tarnet_good", true},
                   {"time_sync_good", index % 7 != 0}};
        // place_id and room_id are written only when given, which is how unassigned speakers
        // differ.
        if (placeID)
            value["place_id"] = *placeID;
        if (roomID)
            value["room_id"] = *roomID;
        return value;
    }

    Json makeSource(int index)
    {
        static const char* kinds[] = {"usbhost", "spotify", "hdmi", "airplay"};
        // Index 2 gives the id "hdmi-2" and the display name "Source 3".
        Json value{{"id", std::string(kinds[index % 4]) + "-" + std::to_string(index)},
                   {"name", kinds[index % 4]},
                   {"displayName", std::string("Source ") + std::to_string(index + 1)},
                   {"type", kinds[index % 4]},
                   {"path", "/var/run/sources/" + std::to_string(index)},
                   {"active", index == 0},
                   {"mute", false},
                   {"volume", uniform(0, 1)},
                   {"state", index == 0 ? "playing" : "idle"},
                   {"mediaType", "music"},
                   {"mixType", "stereo"},
                   {"destination", "room"},
                   {"channelLayout", "7.1.4"},
                   {prefixed(".AudioSource.Metadata"),
                    {{"artist", "Nina Simone"}, {"album", "Pastel Blues"}, {"title", "Sinnerman"},
                     {"duration", uniform(60, 900)}}},
                   {prefixed(".AudioSource.TransportControl"),
                    {{"playing", index == 0}, {"shuffling", false}, {"repeatMode", index % 3},
                     {"position", uniform(0, 60)},
                     {"supportedControls", {"play", "pause", "skipToNext", "skipToPrevious"}}}},
                   {prefixed(".AudioSource.Auth"), {{"authenticated", true}, {"username", "listener"}}},
                   {prefixed(".AudioSource.Artwork"), {{"artworkUrl", "https://images.example.com/cover.jpg"}}},
                   {"positions",
                    {{"0", {{"x", 0}, {"y", uniform(0, 1)}, {"rotation", 0}, {"version", "2"}}},
                     {"L", {{"x", -0.7}, {"y", 0.7}}},
                     {"C", {{"x", 0}, {"y", 1}}},
                     {"R", {{"x", 0.7}, {"y", 0.7}}}}}};
        // The count runs across all rooms and places. With undecodableSourceEvery 3, the 3rd, 6th
        // and so on source made lose displayName; zero or less turns this off.
        ++m_sourceCount;
        if (m_options.undecodableSourceEvery > 0 && m_sourceCount % m_options.undecodableSourceEvery == 0)
            value.erase("displayName");
        return value;
    }

    PlaceTreeOptions m_options;
    std::mt19937 m_random;
    int m_sourceCount = 0;
};

} // namespace

QByteArray PlaceTreeGenerator::generate(const PlaceTreeOptions& options)
{
    // A fresh Builder per call restarts the engine from the seed, so repeated calls with the same
    // options agree.
    const std::string text = Builder(options).tree().dump();
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace TestSupport
