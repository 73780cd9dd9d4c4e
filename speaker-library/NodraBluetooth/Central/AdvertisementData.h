#pragma once

#include <QByteArray>

#include <optional>

namespace NodraBluetooth {

// What an advertisement carried that the set-up stack reads.
struct AdvertisementData {
    // The manufacturer-specific data as advertised: the company identifier (two
    // bytes, little-endian) followed by the maker's bytes. None when absent.
    std::optional<QByteArray> manufacturerData;
};

} // namespace NodraBluetooth
