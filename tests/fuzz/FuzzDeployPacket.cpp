// libFuzzer harness for what the deployment server delivers: the input is a
// whole packet (header, message head, data) as the receive callback gets
// it. Its sizes are checked, then the data read as the command says: an
// answer to a question, or a task message whose document is loaded. Built
// by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstring>
#include <string>

#include "ITransmit.h"
#include "bootmedia/DeployTask.h"
#include "bootmedia/TaskXML.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DeployMessageHead head{};
    const BYTE* pData = nullptr;
    if (!ParseDeployPacket(data, static_cast<DWORD>(size), head, pData)) return 0;
    if (head.dwCommand == DEPLOY_CMD_IS_BACKUP_ANSWER || head.dwCommand == DEPLOY_CMD_CAN_START_ANSWER) {
        DeployReply reply{};
        if (ReadDeployReply(pData, head.dwDataSize, reply)) {
            volatile size_t n = std::char_traits<char16_t>::length(reply.szMac);
            (void)n;
        }
    } else if (head.dwCommand == DEPLOY_CMD_TASK) {
        std::u16string text;
        if (QMErrorNumber(ReadDeployTaskText(pData, head.dwDataSize, text)) == 0) {
            CTaskXML* pDoc = new CTaskXML;
            if (pDoc->LoadXml(0xFFFFFFFF, 1, text.c_str()) == 0) {
                _UI_NET_PATH image{};
                pDoc->GetImageFile(&image);
                pDoc->GetDestinationDiskNo();
            }
            pDoc->Release();
        }
    }
    return 0;
}
