/*
 * Returns count random bytes from the system's preferred generator, or an error and no bytes.
 */
#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>

#include "platform/errors.h"
#include "platform/system.h"

namespace reda::platform {

Result<std::string> secure_random_bytes(std::size_t count) {
    std::string bytes(count, '\0');
    const NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()),
                                              static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // An NTSTATUS is not a Win32 error code, so failures share one general code.
    if (status < 0) return Error{error_text(ERROR_GEN_FAILURE)};
    return bytes;
}

}  // namespace reda::platform
