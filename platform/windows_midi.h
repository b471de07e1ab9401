// The Windows multimedia MIDI input, thread and sleep functions, under their own names.
// On Windows these are the platform's own; elsewhere our stand-in layer provides them with
// the same records, constants, results and calling sequence.
#pragma once

#ifdef _WIN32

#include <windows.h>
// After windows.h, which it builds on.
#include <mmsystem.h>

#else

#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK

typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef uint16_t WORD;
typedef char CHAR;
typedef char* LPSTR;
typedef void* LPVOID;
typedef void* HANDLE;
typedef uintptr_t DWORD_PTR;
typedef uintptr_t UINT_PTR;
typedef size_t SIZE_T;
typedef UINT MMRESULT;
typedef UINT MMVERSION;

// An open MIDI input device of the layer.
typedef struct MidiInDevice* HMIDIIN;
typedef HMIDIIN* LPHMIDIIN;

// One sysex buffer, in the platform's field order.
typedef struct midihdr_tag {
    LPSTR lpData;           // the data area
    DWORD dwBufferLength;   // its size in bytes
    DWORD dwBytesRecorded;  // bytes received into it, set on completion
    DWORD_PTR dwUser;
    DWORD dwFlags;  // MHDR_*; the layer sets MHDR_DONE last, with a release store
    struct midihdr_tag* lpNext;
    DWORD_PTR reserved;
    DWORD dwOffset;
    DWORD_PTR dwReserved[8];
} MIDIHDR, *LPMIDIHDR;

#define MAXPNAMELEN 32

typedef struct tagMIDIINCAPSA {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    CHAR szPname[MAXPNAMELEN];  // zero-terminated, at most 31 characters
    DWORD dwSupport;
} MIDIINCAPSA, *LPMIDIINCAPSA;

typedef struct SECURITY_ATTRIBUTES_* LPSECURITY_ATTRIBUTES;
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID);

#define MMSYSERR_NOERROR 0
#define MMSYSERR_ERROR 1
#define MMSYSERR_BADDEVICEID 2
#define MMSYSERR_ALLOCATED 4
#define MMSYSERR_INVALHANDLE 5
#define MMSYSERR_NOMEM 7
#define MMSYSERR_INVALFLAG 10
#define MMSYSERR_INVALPARAM 11
#define MIDIERR_UNPREPARED 64
#define MIDIERR_STILLPLAYING 65

#define MHDR_DONE 0x00000001
#define MHDR_PREPARED 0x00000002
#define MHDR_INQUEUE 0x00000004

#define MIM_OPEN 0x3C1
#define MIM_CLOSE 0x3C2
#define MIM_DATA 0x3C3
#define MIM_LONGDATA 0x3C4

#define CALLBACK_NULL 0x00000000
#define CALLBACK_FUNCTION 0x00030000

#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0x00000000
#define WAIT_FAILED 0xFFFFFFFF

// The callback a device opened with CALLBACK_FUNCTION calls:
// (hMidiIn, wMsg, dwInstance, dwParam1, dwParam2). MIM_LONGDATA carries the completed
// header in dwParam1 and arrives on the layer's own delivery thread.
typedef void(CALLBACK* MidiInProc)(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

UINT midiInGetNumDevs();
MMRESULT midiInGetDevCapsA(UINT_PTR uDeviceID, LPMIDIINCAPSA pmic, UINT cbmic);
MMRESULT midiInOpen(LPHMIDIIN phmi, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                    DWORD fdwOpen);
MMRESULT midiInStart(HMIDIIN hmi);
MMRESULT midiInPrepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh);
MMRESULT midiInUnprepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh);
MMRESULT midiInAddBuffer(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh);
MMRESULT midiInReset(HMIDIIN hmi);
MMRESULT midiInClose(HMIDIIN hmi);

// Only a null attribute pointer and a zero stack size and flags are supported.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, DWORD* lpThreadId);
// Only INFINITE is supported as the time limit.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
int CloseHandle(HANDLE hObject);
void Sleep(DWORD dwMilliseconds);

#endif
