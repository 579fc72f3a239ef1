// libFuzzer harness for what the console login object and the FTP object
// read from the back end and the GUI: the connection record of slot 14 (a
// name that need not end inside its field), the login's reply and every
// result code, and FTP settings whose texts need not be terminated. Each
// reply comes with a result code from the input. Built by scripts/fuzz, not
// by CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzBackEnd.h"
#include "management/Ftp.h"
#include "management/FtpRequest.h"
#include "management/LoginAndLogout.h"

namespace {

using fuzz_backend::TheInput;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    TheInput().Reset(data, size);
    std::vector<BYTE> context(QM_COMMON_CONTEXT_SIZE, 0);

    auto* login = new CUILoginAndLogout;
    login->Init(&pack, context.data());
    _UI_NET_ACCOUNT account;
    TheInput().Bytes(&account, sizeof account);
    // The reply is exactly 520 bytes: the back end may write no further.
    std::vector<BYTE> reply(QM_CONSOLE_REPLY_BYTES);
    login->ConsoleUILogin(&account, reply.data(), TheInput().Number(4));
    _UI_NET_ACCOUNT kept;
    login->GetLoginAccount(&kept);
    login->ConsoleUILogout(TheInput().Number(4));
    login->Release();

    auto* ftp = new CUIFtp;
    ftp->Init(&pack, context.data());
    _QM_FTP_SETTINGS settings;
    TheInput().Bytes(&settings, sizeof settings);
    _QM_FTP_REQUEST request;
    BuildFtpRequest(settings, request);
    fuzz_backend::CheckTerminated(request.szServer);
    fuzz_backend::CheckTerminated(request.szUserName);
    fuzz_backend::CheckTerminated(request.szPassword);
    ftp->SubmitFtpSetting(&settings, TheInput().Number(4), TheInput().Number(1), nullptr);
    ftp->Release();
    return 0;
}
