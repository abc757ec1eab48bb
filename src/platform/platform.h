// Everything the host needs of the operating system, behind a few small
// headers by concern; this one pulls them all in. A file includes the headers
// of the concerns it uses, not this one. posix/ and win32/ implement them;
// nothing outside this folder tests which system it runs on.
#pragma once

#include "platform/desktop.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/network.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/program_search.h"
#include "platform/run_tool.h"
#include "platform/system.h"
