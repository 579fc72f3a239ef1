/*
 * Hands mail settings or a mail request to the back end, and lists NAS devices or cloud
 * destinations, creating an entry first when asked. Both lists run through one template, ListRoad,
 * which receives the create and list methods as member pointers and calls the list twice, for the
 * count and then for the records. The mail road starts from the code of its call and lets a
 * payload posted under the message id replace it. In either road the object is released before the
 * final result is printed.
 */
#include "DestinationsRoad.h"

#include <cstring>
#include <vector>

#include "ConsoleRoad.h"
#include "ICloud.h"
#include "INASList.h"
#include "IUIEmail.h"
#include "StepPrinter.h"

namespace {

DWORD SendSettings(IUIEmail* pEmail, const HostEmailOptions& o, StepPrinter& out) {
    _UI_EMAIL_SETTING settings{};
    ScopedWipe<_UI_EMAIL_SETTING> wipe(settings);
    // A text too long for the field returns before the call, so no step is printed and
    // RunEmailRoad only gets the code.
    if (!PutText(settings.szFirstText, o.text1)) return QMMakeResult(0, QMERR_TOO_LONG);
    settings.dwMode = o.dwMode;
    const DWORD dwResult = pEmail->SendMailSettings(&settings, o.dwCode, o.dwMsgId, nullptr);
    out.Step("SendMailSettings", dwResult);
    return dwResult;
}

DWORD SendRequest(IUIEmail* pEmail, const HostEmailOptions& o, StepPrinter& out) {
    // The object cuts each text to its field.
    const std::u16string t1 = Utf8ToWide(o.text1), t2 = Utf8ToWide(o.text2),
                         t3 = Utf8ToWide(o.text3);
    // bText3 keeps a third text that was not given, passed as null, apart from one given empty.
    // The three strings are named locals so their pointers stay valid during the call.
    const DWORD dwResult = pEmail->SendMailRequest(t1.c_str(), t2.c_str(),
                                                   o.bText3 ? t3.c_str() : nullptr, o.dwNumber,
                                                   o.dwCode, o.dwMsgId, nullptr);
    out.Step("SendMailRequest", dwResult);
    return dwResult;
}

// The slots of either list, called alike.
template <class I, class Record>
struct ListSlots {
    // Both interfaces must offer these exact signatures: create fills in the new entry's GUID,
    // list takes a null array when only the count is wanted.
    DWORD (I::*create)(GUID*);
    DWORD (I::*list)(Record*, DWORD*);
    const char* createName;
    const char* listName;
};

template <class I, class Record>
DWORD ListRoad(CHostSession& session, const HostDestinationOptions& o, const char* road,
               const ListSlots<I, Record>& slots) {
    StepPrinter out(session, road, o.bJson);
    DWORD dwResult = 0;
    I* pList = MakeFeature<I>(session, out, dwResult);
    if (!pList) return dwResult;
    std::string added;
    if (o.bAdd) {
        GUID id{};
        dwResult = (pList->*slots.create)(&id);
        // A failed create leaves dwResult nonzero, which skips both list calls below.
        if (!out.Step(slots.createName, dwResult)) {
            added = GuidText(id);
            out.Info("added " + added);
        }
    }
    DWORD dwCount = 0;
    std::vector<Record> records;
    if (!dwResult) dwResult = out.Step("count", (pList->*slots.list)(nullptr, &dwCount));
    // The host makes room for what a GUI would: a number past that is the
    // back end's error, not an array to allocate.
    constexpr DWORD kMostEntries = 65536;
    // 65,536 entries still pass; 65,537 end here, before the resize.
    if (!dwResult && dwCount > kMostEntries) dwResult = QMMakeResult(0, QMERR_ALLOC);
    if (!dwResult && dwCount) {
        records.resize(dwCount);
        // The call gets dwCount by pointer and may change it, so the loop below is bound by the
        // array too: 3 at first and 5 now still reads 3 records.
        dwResult = out.Step(slots.listName, (pList->*slots.list)(records.data(), &dwCount));
    }
    pList->Release();
    std::string ids;
    if (!dwResult) {
        out.Info(FormatNarrowString("%u entries", dwCount));
        // The records are the back end's; the host shows the GUID it
        // keeps at the start of each.
        for (DWORD i = 0; i < dwCount && i < records.size(); ++i) {
            GUID g;
            // Copying the leading bytes serves both record types without naming a field, but needs
            // the GUID to stay first in each.
            std::memcpy(&g, &records[i], sizeof g);
            out.Info("entry " + GuidText(g));
            ids += (ids.empty() ? "" : ",") + JsonString(GuidText(g));
        }
    }
    // Built after a failure as well; the entries are then an empty array.
    std::string json = FormatNarrowString(",\"count\":%u,\"entries\":[%s]", dwCount, ids.c_str());
    // Reported even when the listing failed afterwards, since the entry has been created by then.
    if (!added.empty()) json += ",\"added\":" + JsonString(added);
    out.FinalResult(dwResult, json);
    return dwResult;
}

}  // namespace

DWORD RunEmailRoad(CHostSession& session, const HostEmailOptions& o) {
    StepPrinter out(session, "email", o.bJson);
    DWORD dwResult = 0;
    IUIEmail* pEmail = MakeFeature<IUIEmail>(session, out, dwResult);
    if (!pEmail) return dwResult;
    dwResult = o.bSettings ? SendSettings(pEmail, o, out) : SendRequest(pEmail, o, out);
    pEmail->Release();
    const std::string json = PostedResult(session, o.dwMsgId, out, dwResult);
    out.FinalResult(dwResult, json);
    return dwResult;
}

DWORD RunDestinationListRoad(CHostSession& session, const HostDestinationOptions& o) {
    // Interface and record type are named together, so the object made, its methods and the array
    // elements match.
    if (o.bCloud)
        return ListRoad(session, o, "cloud",
                        ListSlots<ICloud, _QM_CLOUD_INFO>{&ICloud::CreateCloudTask,
                                                          &ICloud::GetCloudList, "CreateCloudTask",
                                                          "GetCloudList"});
    return ListRoad(session, o, "nas",
                    ListSlots<INASList, _QM_NAS_INFO>{&INASList::CreateNasEntry,
                                                      &INASList::GetNasList, "CreateNasEntry",
                                                      "GetNasList"});
}
