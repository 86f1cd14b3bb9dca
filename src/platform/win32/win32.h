#pragma once

// Every Windows header of the project comes in through this file, so the
// target version and the trimmed header set are the same everywhere.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#ifndef UNICODE
#define UNICODE
#endif

#include <windows.h>
// windows.h first: the headers below rely on its types.
#include <bcrypt.h>
#include <tlhelp32.h>
#include <winhttp.h>
