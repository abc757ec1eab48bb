/* bcryptprimitives.dll for the Wine prefix of the real-core tests only; it is
 * never installed nor packaged. Go programs (the proxy core) take their
 * random bytes from ProcessPrng, which they load from system32's
 * bcryptprimitives.dll and abort without; Wine 8 has no such library. This
 * one answers from RtlGenRandom (advapi32's SystemFunction036), which Wine
 * has. */
#include <windows.h>

BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

__declspec(dllexport) BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T size) {
    /* RtlGenRandom takes a ULONG length: larger requests in pieces. A
     * failure is passed on (Go then aborts) rather than handing out bytes
     * that are not random. */
    while (size > 0) {
        ULONG piece = size > 0x40000000 ? 0x40000000 : (ULONG)size;
        if (!SystemFunction036(data, piece)) return FALSE;
        data += piece;
        size -= piece;
    }
    return TRUE;
}
