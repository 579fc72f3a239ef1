/*
 * Runs the console sign-in, sign-out and FTP calls on a feature object and turns their codes and
 * posted payloads into printed steps and one final result. Login and FTP first copy the texts into
 * a fixed-size record and wipe the caller's password; a text that does not fit ends the road
 * before an object is made. The object is released before the final result is printed. For FTP the
 * code may still change after the call, because PostedResult lets a posted payload replace it, so
 * it has to run before FinalResult.
 */
#include "ConsoleRoad.h"

#include <cstring>

#include "IUIFtp.h"
#include "IUILoginAndLogout.h"
#include "StepPrinter.h"

namespace {

// Taking the array by reference gives N, which bounds the search for the terminator: a field
// filled to its last character is read no further than its end.
template <size_t N>
std::string FieldText(const WCHAR (&field)[N]) {
    return WideToUtf8(std::u16string_view(field, WideLengthBounded(field, N)));
}

}  // namespace

// The posts of message id dwMsgId, shown as their u32 words.
std::string PostedWords(CHostSession& session, DWORD dwMsgId, StepPrinter& out) {
    std::string json;
    for (const HostPost& post : session.Posts()) {
        if (post.dwMsgId != dwMsgId) continue;
        std::string words;
        // Whole words only: a payload of 10 bytes gives two words and leaves the last two bytes
        // out, an empty one prints {}. The copy avoids reading a DWORD from bytes that may not be
        // aligned.
        for (size_t at = 0; at + 4 <= post.bytes.size(); at += 4) {
            DWORD v = 0;
            std::memcpy(&v, post.bytes.data() + at, 4);
            words += (words.empty() ? "" : ",") + std::to_string(v);
        }
        out.Info(FormatNarrowString("posted message %u: %u bytes {%s}", post.dwMsgId, post.dwSize,
                                    words.c_str()));
        // Assigned, not appended: with several matching posts each is printed, but the JSON must
        // not hold the member "posted" twice, so the last one stays.
        json = FormatNarrowString(",\"posted\":{\"messageId\":%u,\"size\":%u,\"words\":[%s]}",
                                  post.dwMsgId, post.dwSize, words.c_str());
    }
    return json;
}

std::string PostedResult(CHostSession& session, DWORD dwMsgId, StepPrinter& out,
                         DWORD& dwResult) {
    if (!dwMsgId) return {};
    // The back end's answer reaches the GUI only in the payload: it decides
    // the outcome.
    for (const HostPost& post : session.Posts()) {
        // A later post overwrites an earlier one. A payload shorter than four bytes carries no
        // result and leaves dwResult as the call returned it.
        if (post.dwMsgId == dwMsgId && post.bytes.size() >= 4)
            std::memcpy(&dwResult, post.bytes.data(), 4);
    }
    return PostedWords(session, dwMsgId, out);
}

// Clearing alone would only set the length to 0 and could leave the characters in the buffer, so
// the bytes go first, while size() still covers them.
void WipeSecret(std::string& secret) {
    SecureZeroMemory(secret.data(), secret.size());
    secret.clear();
}

DWORD RunLoginRoad(CHostSession& session, HostLoginOptions& o) {
    StepPrinter out(session, "login", o.bJson);
    _UI_NET_ACCOUNT account{};
    ScopedWipe<_UI_NET_ACCOUNT> wipe(account);
    const bool bFits = PutText(account.szUserName, o.user) && PutText(account.szPassword, o.password);
    // Wiped before the fit is looked at, so the early return below leaves no password in the
    // options either.
    WipeSecret(o.password);
    DWORD dwResult = 0;
    if (!bFits) {
        dwResult = QMMakeResult(0, QMERR_ACCOUNT_TOO_LONG);
        out.FinalResult(dwResult);
        return dwResult;
    }
    auto* pLogin = MakeFeature<IUILoginAndLogout>(session, out, dwResult);
    if (!pLogin) return dwResult;
    WCHAR reply[QM_CONSOLE_REPLY_CHARS] = {};
    dwResult = pLogin->ConsoleUILogin(&account, reply, o.dwCode);
    out.Step("ConsoleUILogin", dwResult);
    std::string json;
    const DWORD dwNumber = QMErrorNumber(dwResult);
    // Tested before success: for these two numbers the reply buffer is read as the holder's name,
    // and the account is not asked for.
    if (dwNumber == QM_CONSOLE_HELD_ELSEWHERE || dwNumber == QM_CONSOLE_HELD_BY_OTHER) {
        const std::string holder = FieldText(reply);
        out.Info("signed in to another console: " + holder);
        json = ",\"heldBy\":" + JsonString(holder);
    } else if (QMSucceeded(dwResult)) {
        _UI_NET_ACCOUNT kept{};
        ScopedWipe<_UI_NET_ACCOUNT> wipeKept(kept);
        pLogin->GetLoginAccount(&kept);
        // Only the user name is shown; the password never is.
        const std::string user = FieldText(kept.szUserName);
        out.Info("signed in as " + user);
        json = ",\"user\":" + JsonString(user);
    }
    pLogin->Release();
    out.FinalResult(dwResult, json);
    return dwResult;
}

DWORD RunLogoutRoad(CHostSession& session, const HostLogoutOptions& o) {
    StepPrinter out(session, "logout", o.bJson);
    DWORD dwResult = 0;
    auto* pLogin = MakeFeature<IUILoginAndLogout>(session, out, dwResult);
    if (!pLogin) return dwResult;
    dwResult = pLogin->ConsoleUILogout(o.dwCode);
    out.Step("ConsoleUILogout", dwResult);
    pLogin->Release();
    // ConsoleUILogout takes no message id, so the posts looked for are those with id 0.
    const std::string json = PostedWords(session, 0, out);
    out.FinalResult(dwResult, json);
    return dwResult;
}

DWORD RunFtpRoad(CHostSession& session, HostFtpOptions& o) {
    StepPrinter out(session, "ftp", o.bJson);
    _QM_FTP_SETTINGS settings{};
    ScopedWipe<_QM_FTP_SETTINGS> wipe(settings);
    bool bFits = PutText(settings.szServer, o.server);
    // Without a user both fields stay empty from the zeroed record; the password is wiped all the
    // same.
    if (o.bUser)
        bFits = bFits && PutText(settings.szUserName, o.user) &&
                PutText(settings.szPassword, o.password);
    WipeSecret(o.password);
    settings.dwAnonymous = o.dwAnonymous;
    settings.dwMode = o.dwMode;
    DWORD dwResult = 0;
    if (!bFits) {
        dwResult = QMMakeResult(0, QMERR_TOO_LONG);
        out.FinalResult(dwResult);
        return dwResult;
    }
    auto* pFtp = MakeFeature<IUIFtp>(session, out, dwResult);
    if (!pFtp) return dwResult;
    dwResult = pFtp->SubmitFtpSetting(&settings, o.dwCode, o.dwMsgId, nullptr);
    out.Step("SubmitFtpSetting", dwResult);
    pFtp->Release();
    // The posts belong to the session, so they can still be read after the object is released.
    const std::string json = PostedResult(session, o.dwMsgId, out, dwResult);
    out.FinalResult(dwResult, json);
    return dwResult;
}
