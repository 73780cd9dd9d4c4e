/*
 * Serialises one room's position in a place as x, y, scale and room_id. HTTP::updateRoomPositions
 * builds one of these per map entry and sends them all as a list.
 */
#pragma once

#include "JSON/Coding.h"
#include "OlvaneCloud/Requester/OlvaneCloudRequester.h"

#include <QString>

// One element of the array that updates the room positions of a place.
struct OlvaneCloudRequester::UpdateRoomPositionBody {
    struct CodingKeys {
        static constexpr const char* x = "x";
        static constexpr const char* y = "y";
        static constexpr const char* scale = "scale";
        static constexpr const char* roomID = "room_id";
    };

    // The zero defaults keep a partly braced body from carrying indeterminate numbers.
    double x = 0;
    double y = 0;
    double scale = 0;
    QString roomID;

    JSON::Value toJSON() const
    {
        return JSON::ObjectWriter()
            .required(CodingKeys::x, x)
            .required(CodingKeys::y, y)
            .required(CodingKeys::scale, scale)
            .required(CodingKeys::roomID, roomID)
            .take();
    }
};
