// The socket address functions (inet_pton) on POSIX.
#pragma once

#include <arpa/inet.h>
