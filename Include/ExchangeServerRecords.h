// Records of the live Exchange server tree (command-pack slot 167): the node
// query, the back end's node record and the GUI's node record. The parent
// keys and the three node values are opaque to the library: the GUI takes
// them from the nodes it has and puts them into its next query. Plain data,
// shared by the GUI, the library and the back end; little-endian.
#pragma once

#include <cstddef>

#include "QMTypes.h"

constexpr size_t QM_EXCHANGE_SERVER_TEXT_CHARS = 272;  // both texts, terminator included
constexpr DWORD QM_EXCHANGE_NODE_LIST_HEAD = 4;        // the u32 before the records of a reply
constexpr DWORD QM_EXCHANGE_PATH_CHARS = 260;          // the reply of slot 169

#pragma pack(push, 1)

// The query of slot 167, zero-filled before it is set.
struct ExchangeNodeQuery {
    DWORD dwParentKey1;
    DWORD dwParentKey2;
    // 0 asks for the number of nodes, 1 for one node, otherwise the total
    // number of nodes below the parent.
    DWORD dwCount;
    DWORD dwFirst;  // first index asked for
    DWORD dwEnd;    // first index + number of nodes asked for
};

// One node as the back end writes it (after the u32 of a reply).
struct _QM_EXCHANGE_NODE {
    WCHAR szName[QM_EXCHANGE_SERVER_TEXT_CHARS];
    WCHAR szText[QM_EXCHANGE_SERVER_TEXT_CHARS];
    DWORD dwValue1;
    DWORD dwValue2;
    DWORD dwHidden[2];  // the back end's, not passed on to the GUI (the size)
    DWORD dwValue3;
};

// One node as the GUI receives it from GetExchangeNodesInfo.
struct _UI_EXCHANGE_NODE {
    WCHAR szName[QM_EXCHANGE_SERVER_TEXT_CHARS];
    DWORD dwValue1;
    DWORD dwValue2;
    WCHAR szText[QM_EXCHANGE_SERVER_TEXT_CHARS];
    DWORD dwValue3;
};

#pragma pack(pop)

static_assert(sizeof(ExchangeNodeQuery) == 20);
static_assert(offsetof(ExchangeNodeQuery, dwCount) == 8);
static_assert(offsetof(ExchangeNodeQuery, dwFirst) == 12);
static_assert(offsetof(ExchangeNodeQuery, dwEnd) == 16);
static_assert(sizeof(_QM_EXCHANGE_NODE) == 1108);
static_assert(offsetof(_QM_EXCHANGE_NODE, szText) == 544);
static_assert(offsetof(_QM_EXCHANGE_NODE, dwValue1) == 1088);
static_assert(offsetof(_QM_EXCHANGE_NODE, dwValue2) == 1092);
static_assert(offsetof(_QM_EXCHANGE_NODE, dwHidden) == 1096);
static_assert(offsetof(_QM_EXCHANGE_NODE, dwValue3) == 1104);
static_assert(sizeof(_UI_EXCHANGE_NODE) == 1100);
static_assert(offsetof(_UI_EXCHANGE_NODE, dwValue1) == 544);
static_assert(offsetof(_UI_EXCHANGE_NODE, dwValue2) == 548);
static_assert(offsetof(_UI_EXCHANGE_NODE, szText) == 552);
static_assert(offsetof(_UI_EXCHANGE_NODE, dwValue3) == 1096);
