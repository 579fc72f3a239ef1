// The mail server, NAS devices and cloud accounts of the simulated back
// end's machine model (SlotsDestinations.cpp).
//
// Slot 157 keeps the last mail settings it was sent, whole; slot 158 puts
// each mail request into the outbox. Slots 209 and 222 add an entry under
// the GUID they are given (its record opaque, zero but for the GUID at its
// start); 212 and 225 answer the number of entries; 213 and 226 write that
// number at 0 of the reply and as many records after it as the reply's size
// holds. Slots 210, 211, 223 and 224 are journaled with the pointer they
// were given and answer 0. Slots 157 and 158 answer `dwMailResult` (after
// keeping what they were sent); every slot can be scripted to refuse.
// Fixture line (SimDisks.cpp): destinations [mail=N] [nas=N] [cloud=N],
// N entries of each list made up with GUIDs of their index.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "QMTypes.h"

struct SimDestinationEntry {
    GUID id{};
    std::vector<uint8_t> record;  // the record the lists answer, its size the kind's
};

struct SimDestinations {
    std::optional<std::vector<uint8_t>> lastMailSettings;  // slot 157's record
    std::vector<std::vector<uint8_t>> outbox;               // slot 158's requests, in order
    std::vector<SimDestinationEntry> nas;                   // in the order they were added
    std::vector<SimDestinationEntry> cloud;
    DWORD dwMailResult = 0;
};

// An entry of a list whose records are cbRecord bytes, the GUID at its start.
inline SimDestinationEntry SimMakeDestination(const GUID& id, size_t cbRecord) {
    SimDestinationEntry entry;
    entry.id = id;
    entry.record.assign(std::max(cbRecord, sizeof id), 0);
    std::memcpy(entry.record.data(), &id, sizeof id);
    return entry;
}
