// Mail delivery: the Base64 encoder and the text helpers of the message composition.
#pragma once

#include "mail/base64.h"      // CBase64
#include "mail/textformat.h"  // FormatText, FormatDateTime, FormatSize
