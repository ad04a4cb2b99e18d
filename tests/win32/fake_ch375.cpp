// A stand-in for "CH375DLL.DLL" for the Windows tests under Wine: the export
// names of the USB interface library, over boxes simulated in real time.
//
// Each box is a file in the temporary folder; its device path is "\\?\" and
// the file's full path, so the library under test opens it with CreateFile as
// it opens a real box. The CH375 functions find the box behind a handle by the
// identity of the file. After the start command (8 zero bytes on the
// auxiliary pipe) a box sends the identification packet and then a status
// packet every 4 ms on its interrupt pipe, and buffers one block per 20 ms
// (a 1 kHz tone on every line, in the layout of its line count).
//
// The test drives the boxes through the FakeCh375_* exports. Plug and unplug
// reports go through a hidden "CH375_NotifyWnd" window of the thread that
// registered the notification, as with the real library.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

constexpr int kMaxBoxes = 16;
constexpr UINT kNotifyMessage = WM_USER + 0x375;

struct Box {
  bool exists = false;
  bool present = false;
  int lines = 0;
  int family = 9;
  char path[128] = {};
  DWORD volume = 0, index_high = 0, index_low = 0;
  // Written by the test thread, read by the library's threads.
  std::atomic<bool> started{false};
  std::atomic<bool> buffered{false};
  std::atomic<bool> ident_sent{false};
  std::atomic<uint8_t> voltage[16];
  std::atomic<uint32_t> status_half{0};
  LONGLONG start_count = 0;
  std::atomic<uint32_t> delivered{0};
  std::atomic<uint32_t> interrupt_timeout_ms{1000};
};

std::mutex g_mutex;
Box g_boxes[kMaxBoxes];
std::atomic<PVOID> g_notify_routine{nullptr};
HWND g_notify_window = nullptr;
LONGLONG g_frequency = 0;

using NotifyRoutine = VOID WINAPI(ULONG event);

uint8_t VoltageCode(double volts) {
  const double code = 128.0 + volts * 1.28;
  return static_cast<uint8_t>(code < 0 ? 0 : code > 255 ? 255 : code);
}

LONGLONG Now() {
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return c.QuadPart;
}

uint32_t ElapsedMs(LONGLONG since) {
  if (g_frequency == 0) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    g_frequency = f.QuadPart;
  }
  return static_cast<uint32_t>((Now() - since) * 1000 / g_frequency);
}

// Device arguments below 16 that reached a CH375 function: the real library
// takes them for device indexes, so the box behind a handle that low is missed.
std::atomic<LONG> g_index_arguments{0};

// The box whose file the handle is open on, or nullptr.
Box* BoxOf(ULONG handle) {
  if (handle < 16) {
    g_index_arguments.fetch_add(1);
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)),
                                  &info)) {
    return nullptr;
  }
  for (Box& b : g_boxes) {
    if (b.exists && b.present && b.volume == info.dwVolumeSerialNumber &&
        b.index_high == info.nFileIndexHigh && b.index_low == info.nFileIndexLow) {
      return &b;
    }
  }
  return nullptr;
}

int PacketsPerBlock(int lines) {
  if (lines == 1) return 10;
  if (lines == 16) return 40;
  return lines * 5;
}

// Line L carries a tone of 500 + 100 L Hz, so every line of a block differs.
int16_t Tone(int line, uint32_t n) {
  const double hz = 500.0 + 100.0 * line;
  return static_cast<int16_t>(8000.0 * std::sin(2.0 * 3.14159265358979 * hz * n / 8000.0));
}

uint8_t ALaw(int16_t sample) {
  int value = sample;
  uint8_t sign = 0x80;
  if (value < 0) {
    sign = 0;
    value = -value - 1;
  }
  value >>= 3;
  int exponent = 0;
  if (value >= 32) {
    exponent = 1;
    while (value >= 64 && exponent < 7) {
      value >>= 1;
      ++exponent;
    }
  }
  const int mantissa = exponent == 0 ? (value >> 1) : (value >> 1) & 0x0F;
  return static_cast<uint8_t>((sign | (exponent << 4) | mantissa) ^ 0x55);
}

void FillBlock(const Box& box, uint32_t block, uint8_t* out) {
  static const int kOrder4[4] = {3, 1, 2, 0};
  static const int kOrder8[8] = {0, 2, 4, 6, 1, 3, 5, 7};
  const int lines = box.lines;
  std::memset(out, 0, PacketsPerBlock(lines) * 64);
  for (int j = 0; j < 160; ++j) {
    const uint32_t n = block * 160 + j;
    if (lines == 1 || lines == 2) {
      for (int l = 0; l < lines; ++l) {
        const auto u = static_cast<uint16_t>(Tone(l, n));
        out[4 * j + 2 * l] = static_cast<uint8_t>(u >> 8);  // big-endian
        out[4 * j + 2 * l + 1] = static_cast<uint8_t>(u);
      }
    } else if (lines == 4 || lines == 8) {
      for (int p = 0; p < lines; ++p) {
        const auto u = static_cast<uint16_t>(Tone(lines == 4 ? kOrder4[p] : kOrder8[p], n));
        out[2 * lines * j + 2 * p] = static_cast<uint8_t>(u);  // little-endian
        out[2 * lines * j + 2 * p + 1] = static_cast<uint8_t>(u >> 8);
      }
    } else if (lines == 16) {
      for (int p = 0; p < 16; ++p) out[16 * j + p] = ALaw(Tone(p < 8 ? 2 * p : 2 * (p - 8) + 1, n));
    }
  }
}

void StatusPacket(Box& box, uint8_t* p) {
  std::memset(p, 0, 8);
  switch (box.lines) {
    case 1:
    case 2:
      p[0] = 1;
      p[1] = box.voltage[0].load();
      p[2] = box.voltage[1].load();
      break;
    case 4:
      for (int i = 0; i < 4; ++i) p[i] = box.voltage[3 - i].load();
      break;
    case 8:
      for (int i = 0; i < 8; ++i) p[i] = box.voltage[i].load();
      break;
    case 16: {
      const uint32_t half = box.status_half.fetch_xor(1) & 1;
      for (int i = 0; i < 8; ++i) p[i] = box.voltage[8 * half + i].load();
      p[0] = static_cast<uint8_t>((p[0] & ~1u) | half);
      break;
    }
    default: break;
  }
}

LRESULT CALLBACK NotifyWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kNotifyMessage) {
    if (auto* routine = reinterpret_cast<NotifyRoutine*>(g_notify_routine.load())) {
      routine(static_cast<ULONG>(wparam));
    }
    return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

void Notify(ULONG event) {
  if (g_notify_window != nullptr) PostMessageA(g_notify_window, kNotifyMessage, event, 0);
}

}  // namespace

extern "C" int WINAPI FakeCh375_AddBox(int lines, int family);
extern "C" void WINAPI FakeCh375_SetOffHook(int id, int line, int off_hook);

namespace {

// QUELLTAP_FAKE_CH375 drives the boxes of a program that has no control of
// its own (quelltap.exe record): "box=4;off=2@2500;on=2@5000" adds a 4-line
// box at once, takes line 2 of box 0 off-hook 2.5 s after the first call
// into the library and puts it back 5 s after it.
DWORD WINAPI ScriptThread(LPVOID) {
  char script[512] = {};
  GetEnvironmentVariableA("QUELLTAP_FAKE_CH375", script, sizeof script);
  const DWORD start = GetTickCount();
  for (char* item = std::strtok(script, ";"); item != nullptr; item = std::strtok(nullptr, ";")) {
    int line = 0, at = 0;
    if (std::sscanf(item, "off=%d@%d", &line, &at) == 2 ||
        std::sscanf(item, "on=%d@%d", &line, &at) == 2) {
      const DWORD elapsed = GetTickCount() - start;
      if (static_cast<DWORD>(at) > elapsed) Sleep(static_cast<DWORD>(at) - elapsed);
      FakeCh375_SetOffHook(0, line, item[1] == 'f');
    }
  }
  return 0;
}

void StartScript() {
  static std::once_flag once;
  std::call_once(once, [] {
    char script[512] = {};
    if (GetEnvironmentVariableA("QUELLTAP_FAKE_CH375", script, sizeof script) == 0) return;
    int lines = 0;
    for (char* item = std::strtok(script, ";"); item != nullptr; item = std::strtok(nullptr, ";")) {
      if (std::sscanf(item, "box=%d", &lines) == 1) FakeCh375_AddBox(lines, 9);
    }
    HANDLE thread = CreateThread(nullptr, 0, ScriptThread, nullptr, 0, nullptr);
    if (thread != nullptr) CloseHandle(thread);
  });
}

}  // namespace

extern "C" {

// ---- The interface library's functions ----------------------------------------

PCHAR WINAPI CH375GetDeviceName(ULONG index) {
  StartScript();
  std::lock_guard<std::mutex> lock(g_mutex);
  ULONG n = 0;
  for (Box& b : g_boxes) {
    if (!b.exists || !b.present) continue;
    if (n++ == index) return b.path;
  }
  return nullptr;
}

BOOL WINAPI CH375SetTimeoutEx(ULONG handle, ULONG, ULONG, ULONG, ULONG interrupt_ms) {
  Box* box = BoxOf(handle);
  if (box == nullptr) return FALSE;
  box->interrupt_timeout_ms.store(interrupt_ms);
  return TRUE;
}

BOOL WINAPI CH375SetExclusive(ULONG handle, ULONG) { return BoxOf(handle) != nullptr; }

BOOL WINAPI CH375SetBufUpload(ULONG handle, ULONG on) {
  Box* box = BoxOf(handle);
  if (box == nullptr) return FALSE;
  box->buffered.store(on != 0);
  return TRUE;
}

LONG WINAPI CH375QueryBufUpload(ULONG handle) {
  Box* box = BoxOf(handle);
  if (box == nullptr) return -1;
  if (!box->started.load() || !box->buffered.load()) return 0;
  const uint32_t due = ElapsedMs(box->start_count) / 20;
  uint32_t delivered = box->delivered.load();
  if (due > delivered + 10) {
    // The driver keeps ten blocks; older ones are lost.
    delivered = due - 10;
    box->delivered.store(delivered);
  }
  return static_cast<LONG>((due - delivered) * PacketsPerBlock(box->lines));
}

BOOL WINAPI CH375ReadData(ULONG handle, PVOID buffer, PULONG length) {
  Box* box = BoxOf(handle);
  if (box == nullptr || length == nullptr) return FALSE;
  const ULONG block_bytes = PacketsPerBlock(box->lines) * 64;
  if (CH375QueryBufUpload(handle) < PacketsPerBlock(box->lines) || *length < block_bytes) {
    *length = 0;
    return FALSE;
  }
  FillBlock(*box, box->delivered.fetch_add(1), static_cast<uint8_t*>(buffer));
  *length = block_bytes;
  return TRUE;
}

BOOL WINAPI CH375ReadInter(ULONG handle, PVOID buffer, PULONG length) {
  if (length == nullptr || *length < 8) return FALSE;
  const LONGLONG begin = Now();
  for (;;) {
    Box* box = BoxOf(handle);  // fails once the handle is closed or the box is gone
    if (box == nullptr) return FALSE;
    if (box->started.load()) {
      auto* p = static_cast<uint8_t*>(buffer);
      if (!box->ident_sent.exchange(true)) {
        char ident[9];
        std::snprintf(ident, sizeof ident, "EL%c0%02d00", static_cast<char>(box->family),
                      box->lines);
        std::memcpy(p, ident, 8);
      } else {
        Sleep(4);
        StatusPacket(*box, p);
      }
      *length = 8;
      return TRUE;
    }
    if (ElapsedMs(begin) > box->interrupt_timeout_ms.load()) return FALSE;
    Sleep(1);
  }
}

BOOL WINAPI CH375WriteAuxData(ULONG handle, PVOID buffer, PULONG length) {
  Box* box = BoxOf(handle);
  if (box == nullptr || length == nullptr || *length != 8) return FALSE;
  static const uint8_t kZero[8] = {};
  if (std::memcmp(buffer, kZero, 8) == 0) {
    // The same command starts a stopped box and stops a running one.
    if (!box->started.load()) {
      box->start_count = Now();
      box->delivered.store(0);
      box->ident_sent.store(false);
      box->started.store(true);
    } else {
      box->started.store(false);
    }
  }
  return TRUE;
}

ULONG WINAPI CH375GetVersion() { return 34; }

BOOL WINAPI CH375SetDeviceNotify(ULONG, PCHAR, PVOID routine) {
  if (routine == nullptr) {
    g_notify_routine.store(nullptr);
    if (g_notify_window != nullptr) DestroyWindow(g_notify_window);
    g_notify_window = nullptr;
    return TRUE;
  }
  g_notify_routine.store(routine);
  if (g_notify_window == nullptr) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = NotifyWindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "CH375_NotifyWnd";
    RegisterClassA(&wc);
    g_notify_window = CreateWindowExA(0, "CH375_NotifyWnd", "CH375_NotifyWnd_0", 0, 0, 0, 0, 0,
                                      HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  }
  return g_notify_window != nullptr;
}

// ---- Control for the tests --------------------------------------------------------

// A new box, present but not announced. Returns its number, or -1.
int WINAPI FakeCh375_AddBox(int lines, int family) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (int id = 0; id < kMaxBoxes; ++id) {
    Box& b = g_boxes[id];
    if (b.exists) continue;
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    char file[MAX_PATH];
    std::snprintf(file, sizeof file, "%squelltap-fake-box-%lu-%d.dev", folder,
                  GetCurrentProcessId(), id);
    HANDLE h = CreateFileA(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    BY_HANDLE_FILE_INFORMATION info;
    GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    b.volume = info.dwVolumeSerialNumber;
    b.index_high = info.nFileIndexHigh;
    b.index_low = info.nFileIndexLow;
    std::snprintf(b.path, sizeof b.path, "\\\\?\\%s", file);
    b.lines = lines;
    b.family = family;
    for (auto& v : b.voltage) v.store(VoltageCode(48.0));
    b.started.store(false);
    b.present = true;
    b.exists = true;
    return id;
  }
  return -1;
}

// Plugs a box in (again) and reports the arrival.
void WINAPI FakeCh375_Plug(int id) {
  if (id < 0 || id >= kMaxBoxes || !g_boxes[id].exists) return;
  g_boxes[id].started.store(false);
  g_boxes[id].present = true;
  Notify(3);
}

// Pulls a box out: removal pending (1), then complete (0).
void WINAPI FakeCh375_Unplug(int id) {
  if (id < 0 || id >= kMaxBoxes || !g_boxes[id].exists) return;
  g_boxes[id].present = false;
  Notify(1);
  Notify(0);
}

// Line voltage of a box's line: on-hook 48 V, off-hook 8 V.
void WINAPI FakeCh375_SetOffHook(int id, int line, int off_hook) {
  if (id < 0 || id >= kMaxBoxes || line < 0 || line >= 16) return;
  g_boxes[id].voltage[line].store(VoltageCode(off_hook ? 8.0 : 48.0));
}

// Blocks delivered so far by a box.
ULONG WINAPI FakeCh375_BlocksDelivered(int id) {
  if (id < 0 || id >= kMaxBoxes) return 0;
  return g_boxes[id].delivered.load();
}

// ---- Small handles ------------------------------------------------------------------
//
// Windows hands out the lowest free handle values, so a box can be opened as
// handle 4, 8 or 12 in a process that has those free. FakeCh375_SmallHandles(1)
// makes that happen in quelltap.dll: its imports of CreateFileA,
// DuplicateHandle and CloseHandle are pointed here, and the open of a box, or
// a copy of such a handle, gets the lowest free of 4, 8, 12 (standing for the
// real handle behind it) while one is free.

namespace {

using CreateFileAFn = HANDLE WINAPI(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                    HANDLE);
using DuplicateHandleFn = BOOL WINAPI(HANDLE, HANDLE, HANDLE, LPHANDLE, DWORD, BOOL, DWORD);
using CloseHandleFn = BOOL WINAPI(HANDLE);

std::mutex g_small_mutex;
HANDLE g_small[4] = {};  // g_small[v / 4]: the real handle behind small value v (4, 8, 12)
LONG g_small_given = 0;  // small values handed out
LONG g_small_open = 0;   // of them, not closed yet

uintptr_t SmallValue(HANDLE real) {
  for (uintptr_t v = 1; v < 4; ++v) {
    if (g_small[v] == nullptr) {
      g_small[v] = real;
      ++g_small_given;
      ++g_small_open;
      return v * 4;
    }
  }
  return 0;
}

// The real handle for a small value handed out, or nullptr.
HANDLE RealOf(HANDLE h) {
  const auto v = reinterpret_cast<uintptr_t>(h);
  return v != 0 && v < 16 && v % 4 == 0 ? g_small[v / 4] : nullptr;
}

HANDLE WINAPI SmallCreateFileA(LPCSTR path, DWORD access, DWORD share,
                               LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                               HANDLE model) {
  HANDLE real = CreateFileA(path, access, share, security, disposition, flags, model);
  if (real == INVALID_HANDLE_VALUE || path == nullptr ||
      std::strstr(path, "quelltap-fake-box-") == nullptr) {
    return real;
  }
  std::lock_guard<std::mutex> lock(g_small_mutex);
  const uintptr_t small = SmallValue(real);
  return small != 0 ? reinterpret_cast<HANDLE>(small) : real;
}

BOOL WINAPI SmallDuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process,
                                 LPHANDLE target, DWORD access, BOOL inherit, DWORD options) {
  std::lock_guard<std::mutex> lock(g_small_mutex);
  HANDLE real = RealOf(source);
  if (real == nullptr) {
    return DuplicateHandle(source_process, source, target_process, target, access, inherit,
                           options);
  }
  HANDLE copy = nullptr;
  if (!DuplicateHandle(source_process, real, target_process, &copy, access, inherit, options))
    return FALSE;
  if ((options & DUPLICATE_CLOSE_SOURCE) != 0) {
    g_small[reinterpret_cast<uintptr_t>(source) / 4] = nullptr;
    --g_small_open;
  }
  const uintptr_t small = SmallValue(copy);
  *target = small != 0 ? reinterpret_cast<HANDLE>(small) : copy;
  return TRUE;
}

BOOL WINAPI SmallCloseHandle(HANDLE h) {
  {
    std::lock_guard<std::mutex> lock(g_small_mutex);
    if (HANDLE real = RealOf(h)) {
      g_small[reinterpret_cast<uintptr_t>(h) / 4] = nullptr;
      --g_small_open;
      return CloseHandle(real);
    }
  }
  return CloseHandle(h);
}

// Points `module`'s import of KERNEL32!name at `replacement`.
bool PatchImport(HMODULE module, const char* name, const void* replacement) {
  auto* base = reinterpret_cast<uint8_t*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return false;
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       d->Name != 0; ++d) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), "KERNEL32.dll") != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), name) != 0) continue;
      DWORD protection = 0;
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                          &protection)) {
        return false;
      }
      slots->u1.Function = static_cast<DWORD>(reinterpret_cast<uintptr_t>(replacement));
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      return true;
    }
  }
  return false;
}

}  // namespace

// 1: box handles in quelltap.dll small from now on; 0: as Windows gives them.
// Returns 1 when the imports were switched.
int WINAPI FakeCh375_SmallHandles(int on) {
  HMODULE library = GetModuleHandleA("quelltap.dll");
  if (library == nullptr) return 0;
  const bool ok = PatchImport(library, "CreateFileA",
                              on ? reinterpret_cast<const void*>(&SmallCreateFileA)
                                 : reinterpret_cast<const void*>(&CreateFileA)) &&
                  PatchImport(library, "DuplicateHandle",
                              on ? reinterpret_cast<const void*>(&SmallDuplicateHandle)
                                 : reinterpret_cast<const void*>(&DuplicateHandle)) &&
                  PatchImport(library, "CloseHandle",
                              on ? reinterpret_cast<const void*>(&SmallCloseHandle)
                                 : reinterpret_cast<const void*>(&CloseHandle));
  return ok ? 1 : 0;
}

// Small handle values handed out so far, of them still open, and device
// arguments below 16 seen by the CH375 functions.
void WINAPI FakeCh375_SmallHandleCounts(LONG* given, LONG* open, LONG* index_arguments) {
  std::lock_guard<std::mutex> lock(g_small_mutex);
  *given = g_small_given;
  *open = g_small_open;
  *index_arguments = g_index_arguments.load();
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) {
    for (Box& b : g_boxes) {
      if (b.exists) DeleteFileA(b.path + 4);  // the file name after the 4-character prefix
    }
  }
  return TRUE;
}

}  // extern "C"
