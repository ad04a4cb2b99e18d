// The chip makers' interface libraries, "CH375DLL.DLL" (USB boxes) and
// "CH365DLL.DLL" (PCI cards), loaded by name on first use and every function
// bound once through GetProcAddress from the tables below. All are __stdcall
// with 32-bit arguments. A library or function that is missing makes its
// operations fail; start-up checks loadability first (UsbLibraryLoadable,
// PciLibraryLoadable).
//
// The CH375 functions take a device index in their first argument but also
// accept a handle of the opened device path there, which is how this system
// uses them: boxes are opened and closed by path with CreateFile/CloseHandle,
// and a handle is kept above the range of indexes.
// The CH365 block reads, the command list, the interrupt wait and its abort
// are driver requests sent with DeviceIoControl on a handle of the card's
// device-interface path.
#include "platform/os/win32/win32.h"

#include <setupapi.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/chips.h"
#include "platform/os.h"

static_assert(sizeof(void*) == 4, "the chip libraries are 32-bit");

namespace quelltap::chips {
namespace {

// ---- Binding -------------------------------------------------------------

struct Binding {
  const char* name;
  FARPROC* slot;
};

struct Library {
  const char* file;
  const Binding* bindings;
  size_t count;
  std::once_flag once;
  std::atomic<bool> loaded{false};
};

void Bind(Library& library) {
  std::call_once(library.once, [&library] {
    // Kept loaded for the life of the process: threads of ours may be inside it.
    HMODULE module = ::LoadLibraryA(library.file);
    if (module == nullptr) return;
    for (size_t i = 0; i < library.count; ++i) {
      *library.bindings[i].slot = ::GetProcAddress(module, library.bindings[i].name);
    }
    library.loaded.store(true, std::memory_order_release);
  });
}

template <typename F>
F* As(FARPROC proc) {
  return reinterpret_cast<F*>(reinterpret_cast<void*>(proc));
}

// ---- CH375DLL.DLL ----------------------------------------------------------

using Ch375NotifyRoutine = void WINAPI(ULONG event);

struct Ch375 {
  FARPROC get_device_name, set_timeout_ex, set_exclusive, set_buf_upload, query_buf_upload,
      read_data, read_inter, write_aux_data, get_version, set_device_notify;
} g_ch375;

const Binding kCh375Bindings[] = {
    {"CH375GetDeviceName", &g_ch375.get_device_name},
    {"CH375SetTimeoutEx", &g_ch375.set_timeout_ex},
    {"CH375SetExclusive", &g_ch375.set_exclusive},
    {"CH375SetBufUpload", &g_ch375.set_buf_upload},
    {"CH375QueryBufUpload", &g_ch375.query_buf_upload},
    {"CH375ReadData", &g_ch375.read_data},
    {"CH375ReadInter", &g_ch375.read_inter},
    {"CH375WriteAuxData", &g_ch375.write_aux_data},
    {"CH375GetVersion", &g_ch375.get_version},
    {"CH375SetDeviceNotify", &g_ch375.set_device_notify},
};
Library g_ch375_library{"CH375DLL.DLL", kCh375Bindings, std::size(kCh375Bindings)};

// The bound function, or nullptr when the library or the name is missing.
FARPROC Ch375Function(FARPROC Ch375::*member) {
  Bind(g_ch375_library);
  return g_ch375.*member;
}

// ---- CH365DLL.DLL ----------------------------------------------------------

struct Ch365 {
  FARPROC open_device, close_device, get_io_base, get_mem_base, write_io_byte;
} g_ch365;

const Binding kCh365Bindings[] = {
    {"CH365mOpenDevice", &g_ch365.open_device},    {"CH365mCloseDevice", &g_ch365.close_device},
    {"CH365mGetIoBaseAddr", &g_ch365.get_io_base}, {"CH365mGetMemBaseAddr", &g_ch365.get_mem_base},
    {"CH365mWriteIoByte", &g_ch365.write_io_byte},
};
Library g_ch365_library{"CH365DLL.DLL", kCh365Bindings, std::size(kCh365Bindings)};

FARPROC Ch365Function(FARPROC Ch365::*member) {
  Bind(g_ch365_library);
  return g_ch365.*member;
}

ULONG H(uint32_t handle) { return static_cast<ULONG>(handle); }

}  // namespace

// ---- USB -------------------------------------------------------------------

bool UsbLibraryLoadable() { return os::LibraryLoadable("CH375DLL.DLL"); }

bool UsbDeviceName(uint32_t index, char (&path)[kPathBytes]) {
  auto* f = As<PCHAR WINAPI(ULONG)>(Ch375Function(&Ch375::get_device_name));
  if (f == nullptr) return false;
  const char* name = f(index);
  if (name == nullptr || name[0] == '\0') return false;
  std::strncpy(path, name, kPathBytes - 1);
  path[kPathBytes - 1] = '\0';
  return true;
}

namespace {
// The CH375 functions read a value below 16 in their device argument as a
// device index, not as a handle. A box's handle that low is duplicated until
// the copy lies above (the small values taken meanwhile are held, so the next
// copy cannot land on one of them), and the small ones are closed.
constexpr uintptr_t kFirstHandleAboveIndexes = 16;

HANDLE AboveDeviceIndexes(HANDLE handle) {
  HANDLE small[kFirstHandleAboveIndexes];
  size_t held = 0;
  while (handle != INVALID_HANDLE_VALUE &&
         reinterpret_cast<uintptr_t>(handle) < kFirstHandleAboveIndexes) {
    if (held == std::size(small)) {
      ::CloseHandle(handle);
      handle = INVALID_HANDLE_VALUE;
      break;
    }
    small[held++] = handle;
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
      copy = INVALID_HANDLE_VALUE;
    }
    handle = copy;
  }
  for (size_t i = 0; i < held; ++i) ::CloseHandle(small[i]);
  return handle;
}
}  // namespace

uint32_t UsbOpen(const char* path) {
  if (path == nullptr) return kInvalidHandle;
  HANDLE h = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return kInvalidHandle;
  h = AboveDeviceIndexes(h);
  if (h == INVALID_HANDLE_VALUE) return kInvalidHandle;
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h));
}

void UsbClose(uint32_t handle) {
  if (handle != kInvalidHandle)
    ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)));
}

bool UsbSetTimeouts(uint32_t handle, uint32_t write_ms, uint32_t read_ms, uint32_t aux_ms,
                    uint32_t interrupt_ms) {
  auto* f =
      As<BOOL WINAPI(ULONG, ULONG, ULONG, ULONG, ULONG)>(Ch375Function(&Ch375::set_timeout_ex));
  return f != nullptr && f(H(handle), write_ms, read_ms, aux_ms, interrupt_ms);
}

bool UsbSetExclusive(uint32_t handle, bool on) {
  auto* f = As<BOOL WINAPI(ULONG, ULONG)>(Ch375Function(&Ch375::set_exclusive));
  return f != nullptr && f(H(handle), on ? 1 : 0);
}

bool UsbSetBufUpload(uint32_t handle, bool on) {
  auto* f = As<BOOL WINAPI(ULONG, ULONG)>(Ch375Function(&Ch375::set_buf_upload));
  return f != nullptr && f(H(handle), on ? 1 : 0);
}

int32_t UsbQueryBufUpload(uint32_t handle) {
  auto* f = As<LONG WINAPI(ULONG)>(Ch375Function(&Ch375::query_buf_upload));
  return f != nullptr ? static_cast<int32_t>(f(H(handle))) : -1;
}

bool UsbReadData(uint32_t handle, void* buffer, uint32_t* length) {
  auto* f = As<BOOL WINAPI(ULONG, PVOID, PULONG)>(Ch375Function(&Ch375::read_data));
  if (f == nullptr || length == nullptr) return false;
  ULONG n = *length;
  const BOOL ok = f(H(handle), buffer, &n);
  *length = n;
  return ok != 0;
}

bool UsbReadInter(uint32_t handle, void* buffer, uint32_t* length) {
  auto* f = As<BOOL WINAPI(ULONG, PVOID, PULONG)>(Ch375Function(&Ch375::read_inter));
  if (f == nullptr || length == nullptr) return false;
  ULONG n = *length;
  const BOOL ok = f(H(handle), buffer, &n);
  *length = n;
  return ok != 0;
}

bool UsbWriteAux(uint32_t handle, const void* buffer, uint32_t* length) {
  auto* f = As<BOOL WINAPI(ULONG, PVOID, PULONG)>(Ch375Function(&Ch375::write_aux_data));
  if (f == nullptr || length == nullptr) return false;
  uint8_t bytes[64];
  ULONG n = *length < sizeof bytes ? *length : sizeof bytes;
  std::memcpy(bytes, buffer, n);
  const BOOL ok = f(H(handle), bytes, &n);
  *length = n;
  return ok != 0;
}

uint32_t UsbVersion() {
  auto* f = As<ULONG WINAPI()>(Ch375Function(&Ch375::get_version));
  return f != nullptr ? f() : 0;
}

namespace {
// The library calls back __stdcall; ours is a plain function. It calls from
// its hidden window's procedure, so on the registering thread, one report per
// device change and in their order.
std::atomic<UsbNotify> g_usb_notify{nullptr};
void WINAPI NotifyTrampoline(ULONG event) {
  if (UsbNotify callback = g_usb_notify.load()) callback(event);
}
}  // namespace

bool UsbSetNotify(UsbNotify callback) {
  auto* f =
      As<BOOL WINAPI(ULONG, PCHAR, Ch375NotifyRoutine*)>(Ch375Function(&Ch375::set_device_notify));
  if (f == nullptr) return false;
  if (callback == nullptr) {
    const BOOL ok = f(0, nullptr, nullptr);
    g_usb_notify.store(nullptr);
    return ok != 0;
  }
  g_usb_notify.store(callback);
  return f(0, nullptr, NotifyTrampoline) != 0;
}

// ---- PCI -------------------------------------------------------------------

namespace {

constexpr DWORD kDriverRequest = 0x223CD8;
constexpr uint32_t kReadIo = 18;
constexpr uint32_t kReadMem = 26;
constexpr uint32_t kCommandList = 37;
constexpr uint32_t kWaitInterrupt = 10;
constexpr uint32_t kAbortInterrupt = 11;
constexpr uint32_t kMaxTransfer = 32768;

// {57915835-A80C-42CF-AFDE-0BA0E6864D81}
const GUID kCh365Interface = {
    0x57915835, 0xA80C, 0x42CF, {0xAF, 0xDE, 0x0B, 0xA0, 0xE6, 0x86, 0x4D, 0x81}};

// Per card: the handle the driver requests go through (our own open of the
// card's interface path), and its I/O base.
struct PciCard {
  std::atomic<HANDLE> requests{INVALID_HANDLE_VALUE};
  std::atomic<uint32_t> io_base{0};
};
PciCard g_cards[16];

PciCard* Card(uint32_t index) { return index < 16 ? &g_cards[index] : nullptr; }

bool InterfacePath(uint32_t index, char* out, size_t size) {
  HDEVINFO set = ::SetupDiGetClassDevsA(&kCh365Interface, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  if (::SetupDiEnumDeviceInterfaces(set, nullptr, &kCh365Interface, index, &data)) {
    union {
      SP_DEVICE_INTERFACE_DETAIL_DATA_A detail;
      char bytes[sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) + 512];
    } buffer{};
    buffer.detail.cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (::SetupDiGetDeviceInterfaceDetailA(set, &data, &buffer.detail, sizeof buffer, nullptr,
                                           nullptr)) {
      std::strncpy(out, buffer.detail.DevicePath, size - 1);
      out[size - 1] = '\0';
      found = true;
    }
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return found;
}

// One request: 32-bit function code, address, length, then the data bytes.
// The answer comes back in the same layout. Reads come from the timer thread
// and the card's interrupt thread at once, so each thread has its own block.
struct RequestBlock {
  uint32_t code;
  uint32_t address;
  uint32_t length;
  uint8_t data[kMaxTransfer];
};

bool Request(HANDLE handle, uint32_t code, uint32_t address, const void* in, uint32_t in_length,
             void* out, uint32_t out_length) {
  if (handle == INVALID_HANDLE_VALUE || in_length > kMaxTransfer || out_length > kMaxTransfer) {
    return false;
  }
  thread_local RequestBlock block;
  block.code = code;
  block.address = address;
  block.length = out != nullptr ? out_length : in_length;
  if (in_length > 0) std::memcpy(block.data, in, in_length);
  const DWORD header = 12;
  DWORD returned = 0;
  const DWORD size = header + (in_length > out_length ? in_length : out_length);
  if (!::DeviceIoControl(handle, kDriverRequest, &block, size, &block, size, &returned, nullptr)) {
    return false;
  }
  if (out != nullptr && out_length > 0) std::memcpy(out, block.data, out_length);
  return true;
}

}  // namespace

bool PciLibraryLoadable() { return os::LibraryLoadable("CH365DLL.DLL"); }

bool PciOpen(uint32_t index) {
  PciCard* card = Card(index);
  auto* f = As<HANDLE WINAPI(ULONG, BOOL, BOOL)>(Ch365Function(&Ch365::open_device));
  if (card == nullptr || f == nullptr) return false;
  HANDLE device = f(index, TRUE, TRUE);
  if (device == INVALID_HANDLE_VALUE || device == nullptr) return false;
  char path[kPathBytes];
  HANDLE requests = INVALID_HANDLE_VALUE;
  if (InterfacePath(index, path, sizeof path)) {
    requests = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (requests == INVALID_HANDLE_VALUE) {
    // No interface path: the library's own handle on the card, duplicated so
    // that closing ours leaves the library's intact.
    if (!::DuplicateHandle(::GetCurrentProcess(), device, ::GetCurrentProcess(), &requests, 0,
                           FALSE, DUPLICATE_SAME_ACCESS)) {
      requests = INVALID_HANDLE_VALUE;
    }
  }
  HANDLE old = card->requests.exchange(requests);
  if (old != INVALID_HANDLE_VALUE) ::CloseHandle(old);
  uint32_t base = 0;
  if (PciIoBase(index, &base)) card->io_base.store(base);
  return true;
}

void PciClose(uint32_t index) {
  PciCard* card = Card(index);
  if (card == nullptr) return;
  HANDLE requests = card->requests.exchange(INVALID_HANDLE_VALUE);
  if (requests != INVALID_HANDLE_VALUE) {
    Request(requests, kAbortInterrupt, 0, nullptr, 0, nullptr, 0);
    ::CloseHandle(requests);
  }
  if (auto* f = As<VOID WINAPI(ULONG)>(Ch365Function(&Ch365::close_device))) f(index);
}

bool PciIoBase(uint32_t index, uint32_t* address) {
  auto* f = As<BOOL WINAPI(ULONG, PVOID)>(Ch365Function(&Ch365::get_io_base));
  if (f == nullptr || address == nullptr) return false;
  ULONG base = 0;
  if (!f(index, &base)) return false;
  *address = base;
  return true;
}

bool PciMemBase(uint32_t index, uint32_t* address) {
  auto* f = As<BOOL WINAPI(ULONG, PVOID)>(Ch365Function(&Ch365::get_mem_base));
  if (f == nullptr || address == nullptr) return false;
  ULONG base = 0;
  if (!f(index, &base)) return false;
  *address = base;
  return true;
}

bool PciWriteIo(uint32_t index, uint32_t address, uint8_t value) {
  auto* f = As<BOOL WINAPI(ULONG, PVOID, ULONG)>(Ch365Function(&Ch365::write_io_byte));
  return f != nullptr &&
         f(index, reinterpret_cast<PVOID>(static_cast<uintptr_t>(address)), value) != 0;
}

bool PciReadIo(uint32_t index, uint32_t port_address, void* buffer, uint32_t length) {
  PciCard* card = Card(index);
  return card != nullptr &&
         Request(card->requests.load(), kReadIo, port_address, nullptr, 0, buffer, length);
}

bool PciReadMem(uint32_t index, uint32_t address, void* buffer, uint32_t length) {
  PciCard* card = Card(index);
  return card != nullptr &&
         Request(card->requests.load(), kReadMem, address, nullptr, 0, buffer, length);
}

bool PciSetInterruptCommand(uint32_t index, uint32_t command, uint32_t address, uint8_t value) {
  PciCard* card = Card(index);
  if (card == nullptr) return false;
  if (address < 256) address += card->io_base.load();
  // One entry of the list in the request layout itself.
  const uint32_t entry[4] = {command, address, 1, value};
  return Request(card->requests.load(), kCommandList, 0, entry, sizeof entry, nullptr, 0);
}

bool PciDevicePath(uint32_t index, char (&path)[kPathBytes]) {
  return InterfacePath(index, path, sizeof path);
}

namespace {
struct InterruptHandle {
  HANDLE device;
  HANDLE event;
};
}  // namespace

uint32_t PciOpenInterrupt(const char* path) {
  if (path == nullptr || path[0] == '\0') return kInvalidHandle;
  HANDLE device =
      ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (device == INVALID_HANDLE_VALUE) return kInvalidHandle;
  HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    ::CloseHandle(device);
    return kInvalidHandle;
  }
  auto* handle = new InterruptHandle{device, event};
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

void PciCloseInterrupt(uint32_t handle) {
  if (handle == kInvalidHandle || handle == 0) return;
  auto* h = reinterpret_cast<InterruptHandle*>(static_cast<uintptr_t>(handle));
  ::CloseHandle(h->event);
  ::CloseHandle(h->device);
  delete h;
}

bool PciWaitInterrupt(uint32_t handle) {
  if (handle == kInvalidHandle || handle == 0) return false;
  auto* h = reinterpret_cast<InterruptHandle*>(static_cast<uintptr_t>(handle));
  uint32_t request[4] = {kWaitInterrupt, 0, 0, 0};
  OVERLAPPED overlapped{};
  overlapped.hEvent = h->event;
  ::ResetEvent(h->event);
  DWORD returned = 0;
  if (::DeviceIoControl(h->device, kDriverRequest, request, sizeof request, request, sizeof request,
                        &returned, &overlapped)) {
    return true;
  }
  if (::GetLastError() != ERROR_IO_PENDING) return false;
  return ::GetOverlappedResult(h->device, &overlapped, &returned, TRUE) != 0;
}

void PciAbortInterrupt(uint32_t index) {
  PciCard* card = Card(index);
  if (card != nullptr) Request(card->requests.load(), kAbortInterrupt, 0, nullptr, 0, nullptr, 0);
}

}  // namespace quelltap::chips
