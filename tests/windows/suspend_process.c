/* suspend-process.exe PID: freezes every thread of a process, as a core that
 * hangs would be (it lives, holds its device and port, and answers nothing).
 * For the real-core tests only; never installed. Exit 0 when the process was
 * suspended, 1 otherwise. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

typedef LONG(NTAPI* SuspendFn)(HANDLE);

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: suspend-process PID\n");
        return 2;
    }
    DWORD pid = (DWORD)strtoul(argv[1], NULL, 10);
    SuspendFn suspend = (SuspendFn)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSuspendProcess");
    HANDLE process = OpenProcess(PROCESS_SUSPEND_RESUME, FALSE, pid);
    if (suspend == NULL || process == NULL) {
        fprintf(stderr, "cannot open process %lu: error %lu\n", (unsigned long)pid, (unsigned long)GetLastError());
        return 1;
    }
    LONG status = suspend(process);
    CloseHandle(process);
    if (status < 0) {
        fprintf(stderr, "NtSuspendProcess: status 0x%08lx\n", (unsigned long)status);
        return 1;
    }
    return 0;
}
