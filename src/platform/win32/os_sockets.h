// The socket address functions (inet_pton) on Windows, from Winsock.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
