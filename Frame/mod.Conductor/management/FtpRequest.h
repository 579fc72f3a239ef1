// The FTP request built from the GUI's FTP settings: the one builder that
// the FTP object and the policy manager share. A plain function; the
// settings are only read.
#pragma once

#include "IUIFtp.h"

// Zeroes `request` and fills it from `settings`: the server and folder, and
// the account unless the anonymous flag is set (any nonzero value), each
// text cut to its field and terminated and read no further than its own
// field; the number at 544 and the two u16 values as they stand; the flags
// word: bit 0 from bit 0 of the anonymous flag, bit 1 for a nonzero mode
// switch, else bit 2. The caller wipes the request once it is sent.
void BuildFtpRequest(const _QM_FTP_SETTINGS& settings, _QM_FTP_REQUEST& request);
