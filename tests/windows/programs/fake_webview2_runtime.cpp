// Stands in for the WebView2 Runtime's client library (EBWebView\x64\EmbeddedBrowserWebView.dll) in
// the tests under Wine. The suite registers it where the shell looks for the installed runtime.
//
// Its objects are built from raw vtables whose slot numbers are typed here from the runtime's
// published order, independently of the shell's declarations: a shell that calls a method on the wrong
// slot lands on a recording stub ("unexpected-call") instead of the method it meant. Interface IDs are
// compared as canonical text for the same reason.
//
// Scripted through the environment, which the shell's process carries:
//   FIXTURE_WEBVIEW_RECORD  file that receives one JSON object per line: the shell's calls, with times
//   FIXTURE_WEBVIEW_MODE    ok (default) | entry-fails | environment-fails | controller-call-fails |
//                           controller-fails | no-downloads
//   FIXTURE_WEBVIEW_SCRIPT  steps run one after another once the start page has loaded, separated by
//                           "|":  navigate URL | new-window URL | failed-load | download URL complete |
//                           download URL interrupt | resize W H | min-size | close | gate |
//                           process-failed KIND (the COREWEBVIEW2_PROCESS_FAILED_KIND number)
//   FIXTURE_WEBVIEW_STATUS_FILE  the shell's window-loaded record: deleted before each navigation step,
//                           and whether the shell wrote it again is recorded with the step
//   FIXTURE_WEBVIEW_GATE    the "gate" step waits until this file exists (the suite's cue to go on)
// Each step is recorded with what the shell did in it; "script-done" follows the last one.

#include <windows.h>

#include <eventtoken.h>
#include <objbase.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record_text.h"

namespace {

using record_text::environment;
using record_text::json_string;
using record_text::utf8;

// ---- recording ---------------------------------------------------------------------------------------

std::wstring wide(std::string_view text) {
    // MultiByteToWideChar fails when it is given a length of zero, so empty text has to return
    // before the call.
    if (text.empty()) {
        return {};
    }
    // The first call only measures. The length is passed explicitly because a string_view need not
    // end in a null, so the size excludes a terminator and the string comes out exactly as long as
    // the text.
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// Takes the inside of one JSON object without its braces, so callers must pass text values through
// json_string. The file is opened and closed for each line, so what is recorded so far is readable
// while the shell still runs. Without a path in the environment, recording is silently off.
void record(const std::string& fields) {
    const std::wstring path = environment(L"FIXTURE_WEBVIEW_RECORD");
    if (path.empty()) {
        return;
    }
    // FILE_APPEND_DATA without general write access makes each write land at the end of the file,
    // and OPEN_ALWAYS keeps the lines already there. The sharing flags let another process read or
    // write the file meanwhile.
    HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    const std::string line = "{" + fields + "}\n";
    DWORD written = 0;
    ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ::CloseHandle(file);
}

// Read from the environment on each call, not cached. Callers compare it with one special mode at
// a time, so a misspelt value matches none of them and behaves like "ok".
std::string mode() {
    const std::string value = utf8(environment(L"FIXTURE_WEBVIEW_MODE"));
    return value.empty() ? "ok" : value;
}

// Turns an interface ID into the form used for all comparisons here: 36 characters, lower case, no
// braces. Constants compared with the result must be typed the same way, or they will not match.
std::string iid_text(REFIID iid) {
    wchar_t text[64] = {};
    ::StringFromGUID2(iid, text, 64);
    std::string out = utf8(text);
    // "{XXXXXXXX-...}" -> lower case without braces
    std::string bare;
    for (char c : out) {
        if (c != '{' && c != '}') {
            // Only A to F need lowering because the text holds nothing but hex digits and dashes:
            // "{5B49...}" becomes "5b49...".
            bare += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
        }
    }
    return bare;
}

// Gives the bare JSON words, so the result goes into a record without quotes.
const char* bool_text(BOOL value) { return value != FALSE ? "true" : "false"; }

// ---- the task queue: the runtime's asynchronous work, run from the shell's message loop ----------------

std::deque<std::function<void()>> tasks;
// Zero means that no timer is running. post() starts one on demand and run_one_task resets this
// when the queue runs dry. Neither takes a lock, so both must stay on the one thread whose message
// loop delivers the timer.
UINT_PTR task_timer = 0;

// Runs at most one task per tick, so the shell's message loop gets a turn between tasks. The timer
// is stopped on the first tick that finds the queue empty, not straight after the last task.
void CALLBACK run_one_task(HWND, UINT, UINT_PTR, DWORD) {
    if (tasks.empty()) {
        ::KillTimer(nullptr, task_timer);
        task_timer = 0;
        return;
    }
    // The task is taken off the queue before it runs, because it may post further tasks or pump
    // messages that bring the next tick in here. Left at the front, it could be run twice.
    std::function<void()> task = std::move(tasks.front());
    tasks.pop_front();
    task();
}

// Tasks run in the order posted, and not before the caller has returned to its message loop. That
// is what makes completions arrive after the call that asked for them. A thread that pumps no
// messages would leave them waiting.
void post(std::function<void()> task) {
    tasks.push_back(std::move(task));
    // A timer without a window ignores the requested ID and returns a new one, which KillTimer
    // needs later. Starting a second timer here would lose the first one's ID.
    if (task_timer == 0) {
        task_timer = ::SetTimer(nullptr, 0, 20, run_one_task);
    }
}

// ---- raw COM objects ----------------------------------------------------------------------------------

// Every fake object starts with its vtable pointer; slot numbers come from the runtime's published order.
struct Object {
    // Must stay the first member, since COM callers read the vtable pointer at offset zero. For
    // the same reason neither this struct nor one derived from it may gain a virtual function, as
    // the compiler would put its own pointer in front.
    void** vtable;
    // The initial reference belongs to whoever called make_object, who must release it or hand it
    // on.
    LONG references = 1;
    // Not copied, so it has to outlive the object; the callers pass string literals.
    const char* name;
    std::vector<std::string> iids;  // canonical text of the interfaces it answers, IUnknown included
    // Optional; object_release calls it while the object still exists.
    std::function<void()> on_last_release;
};

using Slots = std::vector<void*>;

// All interfaces of an object share one pointer and one vtable, so a match returns the object
// itself with one more reference. A refusal is recorded with the ID asked for and clears the
// output pointer, as COM requires.
HRESULT STDMETHODCALLTYPE object_query_interface(Object* self, REFIID iid, void** out) {
    const std::string asked = iid_text(iid);
    for (const std::string& known : self->iids) {
        if (known == asked) {
            ++self->references;
            *out = self;
            return S_OK;
        }
    }
    record("\"event\":\"query-refused\",\"object\":" + json_string(self->name) + ",\"iid\":" + json_string(asked));
    *out = nullptr;
    return E_NOINTERFACE;
}
// A plain increment, not an interlocked one, so the count relies on calls coming from a single
// thread.
ULONG STDMETHODCALLTYPE object_add_ref(Object* self) { return static_cast<ULONG>(++self->references); }
ULONG STDMETHODCALLTYPE object_release(Object* self) {
    // The new count is kept in a local because the object may be gone by the time it is returned.
    const LONG left = --self->references;
    if (left == 0) {
        if (self->on_last_release) {
            self->on_last_release();
        }
        delete self;
    }
    return static_cast<ULONG>(left);
}

// A stub for every slot the shell has no business calling; it names the slot it was called on.
template <int Slot>
HRESULT STDMETHODCALLTYPE unexpected(Object* self) {
    // The stub declares only the object pointer although real methods take more. Under the x64
    // convention the caller cleans up its own arguments, so the extra ones are simply ignored.
    record("\"event\":\"unexpected-call\",\"object\":" + json_string(self->name) + ",\"slot\":" + std::to_string(Slot));
    return E_NOTIMPL;
}

// Expands to one instantiation of the stub per index, from unexpected<0> to unexpected<79>. The
// slot number is part of the function itself, which is how a stub can report where it was called
// without being told.
template <int... Index>
Slots stub_table(std::integer_sequence<int, Index...>) {
    return Slots{reinterpret_cast<void*>(&unexpected<Index>)...};
}

// A vtable of `count` slots: the IUnknown three, then stubs, then the given methods on their slots.
void** make_vtable(std::size_t count, const std::map<int, void*>& methods) {
    static std::vector<Slots*> keep;  // vtables live as long as the library
    // Eighty stubs are made and then cut down to `count`. A larger count would leave null entries
    // at the end, so raise the 80 if an interface ever needs more; the longest table here has 77
    // slots.
    auto* table = new Slots(stub_table(std::make_integer_sequence<int, 80>()));
    table->resize(count);
    (*table)[0] = reinterpret_cast<void*>(&object_query_interface);
    (*table)[1] = reinterpret_cast<void*>(&object_add_ref);
    (*table)[2] = reinterpret_cast<void*>(&object_release);
    // Given methods replace stubs by slot number. Slots count from zero with the three IUnknown
    // methods included, so an interface's first own method is slot 3. The number must be below
    // `count`, as nothing checks it.
    for (const auto& [slot, method] : methods) {
        (*table)[static_cast<std::size_t>(slot)] = method;
    }
    keep.push_back(table);
    // This pointer goes into objects, so the vector must not grow or shrink from here on.
    return table->data();
}

// Erases the signature so that methods of different types fit in one map. The compiler therefore
// no longer checks that a function's parameters match its slot; they must be kept right by hand.
template <class Function>
void* method(Function function) {
    return reinterpret_cast<void*>(function);
}

const std::string kIUnknown = "00000000-0000-0000-c000-000000000046";

// The shell's handler objects: Invoke at slot 3. Their QueryInterface is checked once each.
template <class... Arguments>
void invoke(IUnknown* handler, Arguments... arguments) {
    auto** vtable = *reinterpret_cast<void***>(handler);
    // The parameter types of the call are deduced from the arguments, so callers must cast to the
    // exact types the handler expects. A bare nullptr would deduce as nullptr_t, hence the casts
    // to IUnknown* at the call sites. What the handler returns is ignored.
    reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(IUnknown*, Arguments...)>(vtable[3])(handler, arguments...);
}

// Asks three questions: the handler's own interface must give the same pointer back, IUnknown must
// give a non-null one, and an interface it does not implement must be refused with the output
// cleared. Only a wrong answer is recorded; the handler is used either way.
void check_handler(IUnknown* handler, const char* kind, const char* iid) {
    GUID wanted{};
    GUID unknown{};
    GUID other{};
    ::IIDFromString(wide("{" + std::string(iid) + "}").c_str(), &wanted);
    ::IIDFromString(wide("{" + kIUnknown + "}").c_str(), &unknown);
    ::IIDFromString(L"{5b495469-e119-438a-9b18-7604f25f2e49}", &other);  // an event-args interface
    // The outputs start as a non-null dummy so that a handler which refuses without clearing the
    // pointer is noticed: `refused` would still be 1 and the check fails.
    void* own = reinterpret_cast<void*>(1);
    void* base = reinterpret_cast<void*>(1);
    void* refused = reinterpret_cast<void*>(1);
    const HRESULT own_result = handler->QueryInterface(wanted, &own);
    const HRESULT base_result = handler->QueryInterface(unknown, &base);
    const HRESULT refused_result = handler->QueryInterface(other, &refused);
    const bool ok = own_result == S_OK && own == handler && base_result == S_OK && base != nullptr &&
                    refused_result == E_NOINTERFACE && refused == nullptr;
    // Each successful query added a reference, which is given back here so that the check leaves
    // the handler's count as it found it.
    if (own_result == S_OK) {
        handler->Release();
    }
    if (base_result == S_OK) {
        handler->Release();
    }
    if (!ok) {
        record("\"event\":\"handler-query-wrong\",\"handler\":" + json_string(kind));
    }
}

// Keeps one reference to a shell handler.
struct HandlerRef {
    // There is no destructor and copying adds no reference, so a reference ends through clear() or
    // by being handed on. Code with a local `kept` does the latter: it takes the raw pointer,
    // nulls this field and lets a queued task release it.
    IUnknown* handler = nullptr;
    void set(IUnknown* h, const char* kind, const char* iid) {
        // There is room for one handler, so a second registration replaces the first. Passing null
        // just drops the current one.
        clear();
        handler = h;
        if (handler != nullptr) {
            // The reference is taken before the check, so the handler is already held while its
            // QueryInterface and Release are exercised.
            handler->AddRef();
            check_handler(handler, kind, iid);
        }
    }
    void clear() {
        if (handler != nullptr) {
            handler->Release();
            handler = nullptr;
        }
    }
};

// ---- state of the one fake web view --------------------------------------------------------------------

struct State {
    // Set when the shell asks for a controller; the window steps and the bounds record use it.
    HWND parent = nullptr;
    HandlerRef navigation_starting;
    HandlerRef navigation_completed;
    HandlerRef new_window;
    HandlerRef download_starting;
    HandlerRef process_failed;
    std::string source;          // the page shown: the last navigation that was not cancelled
    Object* web_view = nullptr;  // owned through its references; this is the runtime's own
    // The steps still to run, taken from the front. Filled at the entry point, long before the
    // first one may start.
    std::vector<std::string> steps;
    // Set after the first load the shell asks for, so that its later Navigate calls do not start
    // the script again.
    bool script_started = false;
    // The gate step polls, and this keeps it from writing a "gate-waiting" line on each turn.
    bool gate_announced = false;
} state;

// Interface IDs of the handlers the shell implements. They are written without braces;
// check_handler adds them before parsing.
constexpr const char* kNavigationStartingHandler = "9adbe429-f36d-432b-9ddc-f8881fbd76e3";
constexpr const char* kNavigationCompletedHandler = "d33a35bf-1c49-4f98-93ab-006e0533fe1c";
constexpr const char* kNewWindowHandler = "d4c185fe-c81c-4989-97af-2d3fa7ab5651";
constexpr const char* kDownloadStartingHandler = "efedc989-c396-41ca-83f7-07f845a55724";
constexpr const char* kProcessFailedHandler = "79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1";
constexpr const char* kStateChangedHandler = "81336594-7ede-4ba9-bf71-acf0a95b58dd";
constexpr const char* kExecuteScriptHandler = "49511172-cc67-4bca-9923-137112f4c4cc";
constexpr const char* kEnvironmentHandler = "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d";
constexpr const char* kControllerHandler = "6c4819f3-c9b7-4260-8127-c9f5bde7f68c";

// Strings returned through COM out parameters are freed by the receiver with CoTaskMemFree, so
// they must come from the matching allocator and not from new. One extra character is reserved for
// the terminator.
LPWSTR task_string(std::string_view text) {
    const std::wstring value = wide(text);
    auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((value.size() + 1) * sizeof(wchar_t)));
    std::copy(value.begin(), value.end(), out);
    out[value.size()] = L'\0';
    return out;
}

// ---- event arguments ----------------------------------------------------------------------------------

struct NavigationArgs : Object {
    std::string uri;
    // Starts as FALSE, so a navigation goes ahead when no handler is registered or the handler
    // leaves it alone.
    BOOL cancel = FALSE;
};

HRESULT STDMETHODCALLTYPE navigation_get_uri(NavigationArgs* self, LPWSTR* uri) {
    *uri = task_string(self->uri);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE navigation_get_cancel(NavigationArgs* self, BOOL* cancel) {
    *cancel = self->cancel;
    return S_OK;
}
// Only stores the answer. fire_navigation reads it once the handler has returned, so the last
// value set during the call counts.
HRESULT STDMETHODCALLTYPE navigation_put_cancel(NavigationArgs* self, BOOL cancel) {
    self->cancel = cancel;
    return S_OK;
}

struct CompletedArgs : Object {
    BOOL success = TRUE;
    int status = 0;
};
HRESULT STDMETHODCALLTYPE completed_get_success(CompletedArgs* self, BOOL* success) {
    *success = self->success;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE completed_get_status(CompletedArgs* self, int* status) {
    *status = self->status;
    return S_OK;
}

struct NewWindowArgs : Object {
    std::string uri;
    BOOL handled = FALSE;
    bool new_window_given = false;
};
HRESULT STDMETHODCALLTYPE new_window_get_uri(NewWindowArgs* self, LPWSTR* uri) {
    *uri = task_string(self->uri);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE new_window_put_new_window(NewWindowArgs* self, IUnknown* window) {
    // Only whether a window was supplied matters for the record; no reference to it is kept.
    self->new_window_given = window != nullptr;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE new_window_put_handled(NewWindowArgs* self, BOOL handled) {
    self->handled = handled;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE new_window_get_handled(NewWindowArgs* self, BOOL* handled) {
    *handled = self->handled;
    return S_OK;
}

struct ProcessFailedArgs : Object {
    int kind = 0;
};
HRESULT STDMETHODCALLTYPE process_failed_get_kind(ProcessFailedArgs* self, int* kind) {
    *kind = self->kind;
    return S_OK;
}

struct Operation : Object {
    std::string uri;
    std::string result_path;
    // The values used here are 0, then 1 for interrupted or 2 for completed. fire_download changes
    // it and the shell sees the change through operation_get_state.
    int state = 0;  // in progress
    int interrupt_reason = 0;
    HandlerRef state_changed;
};
HRESULT STDMETHODCALLTYPE operation_add_state_changed(Operation* self, IUnknown* handler, EventRegistrationToken* token) {
    self->state_changed.set(handler, "StateChanged", kStateChangedHandler);
    // An arbitrary value that differs from the web view's tokens, which are 1 to 5. The removal
    // record contains the token passed back, so a mixed-up one shows.
    token->value = 7;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE operation_remove_state_changed(Operation* self, EventRegistrationToken token) {
    record("\"event\":\"state-changed-removed\",\"token\":" + std::to_string(token.value));
    // The token is recorded but not compared: there is a single handler, and it is dropped
    // whatever the token. The shell may do this from inside that very handler, which fire_download
    // allows for.
    self->state_changed.clear();
    return S_OK;
}
HRESULT STDMETHODCALLTYPE operation_get_uri(Operation* self, LPWSTR* uri) {
    *uri = task_string(self->uri);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE operation_get_result_path(Operation* self, LPWSTR* path) {
    *path = task_string(self->result_path);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE operation_get_state(Operation* self, int* value) {
    *value = self->state;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE operation_get_interrupt_reason(Operation* self, int* reason) {
    *reason = self->interrupt_reason;
    return S_OK;
}

struct DownloadArgs : Object {
    // Borrowed, not counted. fire_download holds the operation's reference and releases these
    // arguments first.
    Operation* operation = nullptr;
    BOOL cancel = FALSE;
    BOOL handled = FALSE;
    std::string result_path;
    // Tells a path chosen by the shell from the proposed one, since `result_path` is filled in
    // both cases. Without a choice the record says null.
    bool path_set = false;
};
HRESULT STDMETHODCALLTYPE download_get_operation(DownloadArgs* self, Operation** operation) {
    // The caller receives its own reference and has to release it; by keeping it the shell can
    // follow the download after the event has ended.
    ++self->operation->references;
    *operation = self->operation;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE download_put_cancel(DownloadArgs* self, BOOL cancel) {
    self->cancel = cancel;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE download_get_result_path(DownloadArgs* self, LPWSTR* path) {
    *path = task_string(self->result_path);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE download_put_result_path(DownloadArgs* self, LPCWSTR path) {
    self->result_path = utf8(path);
    self->path_set = true;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE download_put_handled(DownloadArgs* self, BOOL handled) {
    self->handled = handled;
    return S_OK;
}

// Builds an object with one reference, owned by the caller. The vtable is made on the first call
// for a name and reused after that, so later calls with the same name must pass the same slots and
// methods; different ones would be ignored. The interface list, by contrast, is taken anew for
// each object.
template <class T>
T* make_object(const char* name, std::size_t slots, const std::map<int, void*>& methods,
               std::vector<std::string> iids) {
    static std::map<std::string, void**> vtables;
    // A reference into the map, so assigning to it below also fills the cache. A name seen for the
    // first time yields null.
    void**& vtable = vtables[name];
    if (vtable == nullptr) {
        vtable = make_vtable(slots, methods);
    }
    auto* object = new T();
    object->vtable = vtable;
    object->name = name;
    object->iids = std::move(iids);
    // Added here so that callers list only the specific interfaces.
    object->iids.push_back(kIUnknown);
    return object;
}

// ---- the script -----------------------------------------------------------------------------------------

void run_next_step();

// Deleted before a step; whether the shell wrote it again during the step.
void forget_status_file() {
    const std::wstring path = environment(L"FIXTURE_WEBVIEW_STATUS_FILE");
    if (!path.empty()) {
        ::DeleteFileW(path.c_str());
    }
}
std::string status_written() {
    const std::wstring path = environment(L"FIXTURE_WEBVIEW_STATUS_FILE");
    // With no path configured the answer is "false". Otherwise the file's mere existence is
    // enough, because it was deleted just before the step.
    const bool written = !path.empty() && ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    return written ? "true" : "false";
}

// Plays a whole navigation in one go: Starting, the shell's verdict, then Completed. Both handlers
// run inside this call, so lines the shell causes in them come before the "navigation" line, and
// the status file is looked for after both.
void fire_navigation(const std::string& uri, const std::string& why) {
    forget_status_file();
    auto* args = make_object<NavigationArgs>(
        "NavigationStartingEventArgs", 10,
        {{3, method(&navigation_get_uri)}, {7, method(&navigation_get_cancel)}, {8, method(&navigation_put_cancel)}},
        {"5b495469-e119-438a-9b18-7604f25f2e49"});
    args->uri = uri;
    if (state.navigation_starting.handler != nullptr) {
        invoke(state.navigation_starting.handler, reinterpret_cast<IUnknown*>(state.web_view),
               reinterpret_cast<IUnknown*>(args));
    }
    // Read before the release, which may delete the arguments.
    const bool cancelled = args->cancel != FALSE;
    object_release(args);
    // The source changes before Completed is sent, so a shell asking for it in that handler gets
    // the new address. After a cancelled navigation it still gets the previous page.
    if (!cancelled) {
        state.source = uri;
    }
    // Completed follows either way: a cancelled navigation completes unsuccessfully.
    auto* completed = make_object<CompletedArgs>(
        "NavigationCompletedEventArgs", 6, {{3, method(&completed_get_success)}, {4, method(&completed_get_status)}},
        {"30d68b7d-20d9-4752-a9ca-ec8448fbb5c1"});
    completed->success = cancelled ? FALSE : TRUE;
    completed->status = cancelled ? 14 : 0;  // operation cancelled
    if (state.navigation_completed.handler != nullptr) {
        invoke(state.navigation_completed.handler, reinterpret_cast<IUnknown*>(state.web_view),
               reinterpret_cast<IUnknown*>(completed));
    }
    object_release(completed);
    record("\"event\":\"navigation\",\"why\":" + json_string(why) + ",\"url\":" + json_string(uri) +
           ",\"cancelled\":" + (cancelled ? "true" : "false") + ",\"status_written\":" + status_written());
}

// Sends Completed alone, with no Starting before it, and leaves the source unchanged, as if a load
// already under way had failed.
void fire_failed_load() {
    forget_status_file();
    auto* completed = make_object<CompletedArgs>(
        "NavigationCompletedEventArgs", 6, {{3, method(&completed_get_success)}, {4, method(&completed_get_status)}},
        {"30d68b7d-20d9-4752-a9ca-ec8448fbb5c1"});
    completed->success = FALSE;
    completed->status = 6;  // server unreachable
    if (state.navigation_completed.handler != nullptr) {
        invoke(state.navigation_completed.handler, reinterpret_cast<IUnknown*>(state.web_view),
               reinterpret_cast<IUnknown*>(completed));
    }
    object_release(completed);
    record("\"event\":\"failed-load\",\"status_written\":" + status_written());
}

void fire_new_window(const std::string& uri) {
    auto* args = make_object<NewWindowArgs>("NewWindowRequestedEventArgs", 11,
                                            {{3, method(&new_window_get_uri)},
                                             {4, method(&new_window_put_new_window)},
                                             {6, method(&new_window_put_handled)},
                                             {7, method(&new_window_get_handled)}},
                                            {"34acb11c-fc37-4418-9132-f9c21d1eafb9"});
    args->uri = uri;
    if (state.new_window.handler != nullptr) {
        invoke(state.new_window.handler, reinterpret_cast<IUnknown*>(state.web_view), reinterpret_cast<IUnknown*>(args));
    }
    // Recorded before the release because the line reads the shell's answers from the arguments.
    record("\"event\":\"new-window\",\"url\":" + json_string(uri) + ",\"handled\":" + bool_text(args->handled) +
           ",\"new_window_given\":" + (args->new_window_given ? "true" : "false"));
    object_release(args);
}

// Sends DownloadStarting at once, then ends the download either here, if the shell cancelled, or
// in a posted task. Both ways call run_next_step themselves, so the caller must not do it as well.
void fire_download(const std::string& uri, bool completes) {
    auto* operation = make_object<Operation>("DownloadOperation", 22,
                                             {{7, method(&operation_add_state_changed)},
                                              {8, method(&operation_remove_state_changed)},
                                              {9, method(&operation_get_uri)},
                                              {15, method(&operation_get_result_path)},
                                              {16, method(&operation_get_state)},
                                              {17, method(&operation_get_interrupt_reason)}},
                                             {"3d6b6cf2-afe1-44c7-a995-c65117714336"});
    operation->uri = uri;
    // The address is captured by value, so the record needs nothing from the object. The line
    // appears when the last reference goes, so a shell that holds on to the operation delays it or
    // keeps it out of the record.
    operation->on_last_release = [uri] { record("\"event\":\"operation-released\",\"url\":" + json_string(uri)); };
    auto* args = make_object<DownloadArgs>("DownloadStartingEventArgs", 11,
                                           {{3, method(&download_get_operation)},
                                            {5, method(&download_put_cancel)},
                                            {6, method(&download_get_result_path)},
                                            {7, method(&download_put_result_path)},
                                            {9, method(&download_put_handled)}},
                                           {"e99bbe21-43e9-4544-a732-282764eafa60"});
    args->operation = operation;
    // The runtime proposes a path in the user's downloads; the shell is expected to replace it.
    args->result_path = "C:\\users\\Public\\Downloads\\export.csv";
    if (state.download_starting.handler != nullptr) {
        invoke(state.download_starting.handler, reinterpret_cast<IUnknown*>(state.web_view),
               reinterpret_cast<IUnknown*>(args));
    }
    record("\"event\":\"download\",\"url\":" + json_string(uri) + ",\"cancelled\":" + bool_text(args->cancel) +
           ",\"handled\":" + bool_text(args->handled) +
           ",\"path\":" + (args->path_set ? json_string(args->result_path) : std::string("null")));
    // The verdict and the final path are copied out before the arguments are released. The
    // operation needs the path later, both for writing the file and for the shell's queries.
    const bool go_on = args->cancel == FALSE;
    operation->result_path = args->result_path;
    object_release(args);
    if (!go_on) {
        // Set before the release, so a shell that kept the operation reads the final state from
        // it. No StateChanged is sent on this way.
        operation->state = 1;  // interrupted, user cancelled
        operation->interrupt_reason = 26;
        object_release(operation);
        run_next_step();
        return;
    }
    // The transfer ends a moment later; the runtime's own reference goes with it.
    post([operation, completes] {
        if (completes) {
            HANDLE file = ::CreateFileW(wide(operation->result_path).c_str(), GENERIC_WRITE, 0, nullptr,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                // An array and not a pointer, so that sizeof gives its length: 23 bytes with the
                // terminator, of which 22 are written.
                const char content[] = "item,price\r\nwidget,3\r\n";
                DWORD written = 0;
                ::WriteFile(file, content, sizeof content - 1, &written, nullptr);
                ::CloseHandle(file);
            }
        }
        // The final values must be in place before the handler is invoked, as it is passed only
        // the operation and has to ask it for them.
        operation->state = completes ? 2 : 1;
        operation->interrupt_reason = completes ? 0 : 12;  // network failed
        record("\"event\":\"download-ended\",\"url\":" + json_string(operation->uri) +
               ",\"state\":" + std::to_string(operation->state));
        if (operation->state_changed.handler != nullptr) {
            IUnknown* handler = operation->state_changed.handler;
            // The handler may remove itself while it runs, which releases the stored reference.
            // This extra one keeps it alive until the call has returned.
            handler->AddRef();
            invoke(handler, reinterpret_cast<IUnknown*>(operation), static_cast<IUnknown*>(nullptr));
            handler->Release();
        }
        // Does nothing if the shell has already removed its handler. Otherwise it breaks the
        // circle in which the operation holds a handler that may in turn hold the operation.
        operation->state_changed.clear();
        object_release(operation);
        run_next_step();
    });
}

// The shell's response comes through its own calls (navigate, navigate-to-string), recorded there.
void fire_process_failed(int kind) {
    auto* args = make_object<ProcessFailedArgs>("ProcessFailedEventArgs", 4, {{3, method(&process_failed_get_kind)}},
                                                {"8155a9a4-1474-4a86-8cae-151b0fa6b8ca"});
    args->kind = kind;
    // Recorded before the handler is called, so the shell's reaction follows this line in the
    // record.
    record("\"event\":\"process-failed\",\"kind\":" + std::to_string(kind));
    if (state.process_failed.handler != nullptr) {
        invoke(state.process_failed.handler, reinterpret_cast<IUnknown*>(state.web_view),
               reinterpret_cast<IUnknown*>(args));
    }
    object_release(args);
}

// Empty parts are kept: "a||b" gives "a", "" and "b". Empty text gives one empty part, so the
// result always has a first element, on which run_step relies.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (c == separator) {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    parts.push_back(current);
    return parts;
}

// Carries out one step by its first word. Steps are split on single spaces and the word count must
// fit where arguments are expected, so spaces around the "|" matter: "navigate URL | close" leaves
// "navigate URL " with three words, which is recorded as a bad step.
void run_step(const std::string& step) {
    const std::vector<std::string> words = split(step, ' ');
    const std::string& verb = words[0];
    if (verb == "navigate" && words.size() == 2) {
        fire_navigation(words[1], "page");
    } else if (verb == "new-window" && words.size() == 2) {
        fire_new_window(words[1]);
    } else if (verb == "process-failed" && words.size() == 2) {
        // The kind must be a number, because std::stoi throws on text it cannot read.
        fire_process_failed(std::stoi(words[1]));
    } else if (verb == "failed-load") {
        fire_failed_load();
    } else if (verb == "download" && words.size() == 3) {
        // Any last word other than "complete" makes the transfer fail.
        fire_download(words[1], words[2] == "complete");
        return;  // goes on when the download has ended
    } else if (verb == "resize" && words.size() == 3) {
        ::SetWindowPos(state.parent, nullptr, 0, 0, std::stoi(words[1]), std::stoi(words[2]),
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        // SetWindowPos delivers the size messages before it returns, so bounds the shell sets
        // while handling them are recorded ahead of this line. The size given is that of the whole
        // window, frame included.
        record("\"event\":\"resized\"");
    } else if (verb == "min-size") {
        // Zeroed first, so the numbers recorded come from the window's answer to the message and
        // not from leftover memory.
        MINMAXINFO limits{};
        ::SendMessageW(state.parent, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
        record("\"event\":\"min-size\",\"width\":" + std::to_string(limits.ptMinTrackSize.x) +
               ",\"height\":" + std::to_string(limits.ptMinTrackSize.y));
    } else if (verb == "close") {
        // What the title bar's close button sends.
        record("\"event\":\"closing\"");
        ::PostMessageW(state.parent, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else if (verb == "gate") {
        const std::wstring gate = environment(L"FIXTURE_WEBVIEW_GATE");
        // The step passes at once when no gate file is configured or the file already exists.
        if (!gate.empty() && ::GetFileAttributesW(gate.c_str()) == INVALID_FILE_ATTRIBUTES) {
            if (!state.gate_announced) {
                state.gate_announced = true;
                record("\"event\":\"gate-waiting\"");
            }
            // Waiting is done by posting the same step again, about every 20 milliseconds, and not
            // by blocking. The shell's message loop keeps running, so it can go on working while
            // the gate is shut.
            post([step] { run_step(step); });  // again on a later turn of the loop
            return;
        }
        // Reset so that a later gate step announces its own wait.
        state.gate_announced = false;
        record("\"event\":\"gate-passed\"");
    } else {
        record("\"event\":\"bad-step\",\"step\":" + json_string(step));
    }
    // Bad steps arrive here too, so the script carries on past them. A download and a closed gate
    // return earlier because they continue the script from a later task.
    run_next_step();
}

// Queues the next step behind the tasks already waiting. If the shell answers a process failure
// with Navigate, that navigation was posted during the step and so runs before the next one. With
// no script at all, "script-done" follows the first load.
void run_next_step() {
    if (state.steps.empty()) {
        record("\"event\":\"script-done\"");
        return;
    }
    // Copied before it is erased, and copied again into the task, which outlives this call.
    std::string step = state.steps.front();
    state.steps.erase(state.steps.begin());
    post([step] { run_step(step); });
}

// ---- settings, web view, controller, environment ------------------------------------------------------

HRESULT STDMETHODCALLTYPE settings_put(const char* name, BOOL value) {
    // Shared by the setters below, since a vtable slot passes no name. The value is recorded and
    // not stored.
    record(std::string("\"event\":\"setting\",\"name\":") + json_string(name) + ",\"value\":" + bool_text(value));
    return S_OK;
}
HRESULT STDMETHODCALLTYPE settings_web_messages(Object*, BOOL value) { return settings_put("IsWebMessageEnabled", value); }
HRESULT STDMETHODCALLTYPE settings_dev_tools(Object*, BOOL value) { return settings_put("AreDevToolsEnabled", value); }
HRESULT STDMETHODCALLTYPE settings_host_objects(Object*, BOOL value) {
    return settings_put("AreHostObjectsAllowed", value);
}

// Each call makes a new object whose single reference goes to the caller. Only the three setters
// in the table are real; touching another setting, or reading one of these back, lands on a stub.
HRESULT STDMETHODCALLTYPE web_view_get_settings(Object*, Object** settings) {
    *settings = make_object<Object>("Settings", 21,
                                    {{6, method(&settings_web_messages)},
                                     {12, method(&settings_dev_tools)},
                                     {16, method(&settings_host_objects)}},
                                    {"e562e4f0-d7fa-43ac-8d71-c05150499f00"});
    return S_OK;
}
HRESULT STDMETHODCALLTYPE web_view_navigate(Object*, LPCWSTR uri) {
    // Copied at once, because the caller's string need not outlive the call while the posted task
    // runs later.
    const std::string url = utf8(uri);
    record("\"event\":\"navigate\",\"url\":" + json_string(url));
    post([url] {
        fire_navigation(url, "start");
        // The script begins once the first load has sent both of its events, so the shell has seen
        // its start page complete before any step runs.
        if (!state.script_started) {
            state.script_started = true;
            run_next_step();
        }
    });
    return S_OK;
}
// Empty until the first navigation that the shell lets through.
HRESULT STDMETHODCALLTYPE web_view_get_source(Object*, LPWSTR* uri) {
    *uri = task_string(state.source);
    return S_OK;
}
// The page is shown as about:blank, which is what the navigation events report.
HRESULT STDMETHODCALLTYPE web_view_navigate_to_string(Object*, LPCWSTR html) {
    record("\"event\":\"navigate-to-string\",\"html\":" + json_string(html));
    // Goes through the same two events as an ordinary navigation, so the shell's Starting handler
    // can cancel its own page. It does not start the script; only Navigate does.
    post([] { fire_navigation("about:blank", "shell-page"); });
    return S_OK;
}
// The registration methods share a pattern: keep and check the handler, record the event's name,
// return a fixed token of its own. The matching remove methods are left as stubs, so calling one
// is recorded as unexpected.
HRESULT STDMETHODCALLTYPE web_view_add_process_failed(Object*, IUnknown* handler, EventRegistrationToken* token) {
    state.process_failed.set(handler, "ProcessFailed", kProcessFailedHandler);
    record("\"event\":\"registered\",\"what\":\"ProcessFailed\"");
    token->value = 5;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE web_view_add_navigation_starting(Object*, IUnknown* handler, EventRegistrationToken* token) {
    state.navigation_starting.set(handler, "NavigationStarting", kNavigationStartingHandler);
    record("\"event\":\"registered\",\"what\":\"NavigationStarting\"");
    token->value = 1;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE web_view_add_navigation_completed(Object*, IUnknown* handler, EventRegistrationToken* token) {
    state.navigation_completed.set(handler, "NavigationCompleted", kNavigationCompletedHandler);
    record("\"event\":\"registered\",\"what\":\"NavigationCompleted\"");
    token->value = 2;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE web_view_add_new_window(Object*, IUnknown* handler, EventRegistrationToken* token) {
    state.new_window.set(handler, "NewWindowRequested", kNewWindowHandler);
    record("\"event\":\"registered\",\"what\":\"NewWindowRequested\"");
    token->value = 3;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE web_view_add_download_starting(Object*, IUnknown* handler, EventRegistrationToken* token) {
    state.download_starting.set(handler, "DownloadStarting", kDownloadStartingHandler);
    record("\"event\":\"registered\",\"what\":\"DownloadStarting\"");
    token->value = 4;
    return S_OK;
}
// The script is not run, only recorded. A handler, if given, is told of success later with the
// JSON text "null" as the result.
HRESULT STDMETHODCALLTYPE web_view_execute_script(Object*, LPCWSTR script, IUnknown* handler) {
    record("\"event\":\"execute-script\",\"script\":" + json_string(script) +
           ",\"handler\":" + (handler != nullptr ? "true" : "false"));
    if (handler != nullptr) {
        HandlerRef kept;
        kept.set(handler, "ExecuteScriptCompleted", kExecuteScriptHandler);
        // The raw pointer carries the reference into the task, which gives it up after the call.
        IUnknown* completion = kept.handler;
        kept.handler = nullptr;  // handed to the task
        post([completion] {
            invoke(completion, S_OK, static_cast<LPCWSTR>(L"null"));
            completion->Release();
        });
    }
    return S_OK;
}

Object* make_web_view() {
    std::vector<std::string> iids = {"76eceacb-0462-4d94-ac83-423a6793775e"};
    // In "no-downloads" mode QueryInterface refuses the later interfaces, as an older runtime
    // would. The vtable is the same in both cases; only the list of interfaces answered differs.
    if (mode() != "no-downloads") {
        // One object answers for the whole chain: _2, _3 and _4 extend the same vtable.
        iids.insert(iids.end(), {"9e8f0cf8-e670-4b5e-b2bc-73e061e3184c", "a0d6df20-3b92-416d-aa0c-437a9c727857",
                                 "20d02d59-6df2-42dc-bd06-f98a694b1302"});
    }
    return make_object<Object>("ICoreWebView2_4", 77,
                               {{3, method(&web_view_get_settings)},
                                {4, method(&web_view_get_source)},
                                {5, method(&web_view_navigate)},
                                {6, method(&web_view_navigate_to_string)},
                                {7, method(&web_view_add_navigation_starting)},
                                {15, method(&web_view_add_navigation_completed)},
                                {25, method(&web_view_add_process_failed)},
                                {29, method(&web_view_execute_script)},
                                {44, method(&web_view_add_new_window)},
                                {75, method(&web_view_add_download_starting)}},
                               iids);
}

HRESULT STDMETHODCALLTYPE controller_put_visible(Object*, BOOL visible) {
    record(std::string("\"event\":\"visible\",\"value\":") + bool_text(visible));
    return S_OK;
}
// RECT travels by value as a pointer to the caller's copy.
HRESULT STDMETHODCALLTYPE controller_put_bounds(Object*, const RECT* bounds) {
    // Measured at the moment of the call, so the record shows the bounds beside the client area
    // they should be compared with. A client rectangle starts at 0,0, so its right and bottom are
    // its size.
    RECT client{};
    ::GetClientRect(state.parent, &client);
    record("\"event\":\"bounds\",\"rect\":[" + std::to_string(bounds->left) + "," + std::to_string(bounds->top) + "," +
           std::to_string(bounds->right) + "," + std::to_string(bounds->bottom) + "],\"client\":[" +
           std::to_string(client.right) + "," + std::to_string(client.bottom) + "]");
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_close(Object*) {
    // Only the call is noted; the web view and the handlers kept in `state` are left as they are.
    record("\"event\":\"controller-closed\"");
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_get_web_view(Object*, Object** web_view) {
    // The web view exists by now, because it is created just before the controller that offers
    // this method. The added reference belongs to the caller.
    ++state.web_view->references;
    *web_view = state.web_view;
    return S_OK;
}

// Describes the window as it is at the moment of the call, as JSON fields without braces for the
// caller to join to its own.
std::string window_facts(HWND window) {
    wchar_t title[256] = {};
    wchar_t class_name[256] = {};
    ::GetWindowTextW(window, title, 256);
    ::GetClassNameW(window, class_name, 256);
    RECT outer{};
    RECT client{};
    ::GetWindowRect(window, &outer);
    ::GetClientRect(window, &client);
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // True only when the window class has both the large and the small icon.
    const bool icon = ::GetClassLongPtrW(window, GCLP_HICON) != 0 && ::GetClassLongPtrW(window, GCLP_HICONSM) != 0;
    return "\"title\":" + json_string(title) + ",\"class\":" + json_string(class_name) + ",\"visible\":" +
           (::IsWindowVisible(window) != FALSE ? "true" : "false") + ",\"icon\":" + (icon ? "true" : "false") +
           ",\"outer\":[" + std::to_string(outer.left) + "," + std::to_string(outer.top) + "," +
           std::to_string(outer.right) + "," + std::to_string(outer.bottom) + "],\"client\":[" +
           std::to_string(client.right) + "," + std::to_string(client.bottom) + "],\"work\":[" +
           std::to_string(work.left) + "," + std::to_string(work.top) + "," + std::to_string(work.right) + "," +
           std::to_string(work.bottom) + "]";
}

// Records the window first, so its facts are there in the failing modes too. After that it either
// fails on the spot or returns S_OK and lets a posted task report success or failure through the
// handler.
HRESULT STDMETHODCALLTYPE environment_create_controller(Object*, HWND parent, IUnknown* handler) {
    record("\"event\":\"create-controller\",\"is_window\":" + std::string(::IsWindow(parent) ? "true" : "false") +
           "," + window_facts(parent));
    // Here the call itself fails, so the handler is neither kept nor invoked.
    if (mode() == "controller-call-fails") {
        return E_ACCESSDENIED;
    }
    state.parent = parent;
    HandlerRef kept;
    kept.set(handler, "CreateControllerCompleted", kControllerHandler);
    IUnknown* completion = kept.handler;
    kept.handler = nullptr;
    post([completion] {
        if (mode() == "controller-fails") {
            invoke(completion, static_cast<HRESULT>(0x80070578), static_cast<IUnknown*>(nullptr));  // invalid window
        } else {
            // Must come before the handler is invoked, since the shell can ask the controller for
            // the web view from inside it. The first reference stays with `state`.
            state.web_view = make_web_view();
            auto* controller = make_object<Object>("Controller", 26,
                                                   {{4, method(&controller_put_visible)},
                                                    {6, method(&controller_put_bounds)},
                                                    {24, method(&controller_close)},
                                                    {25, method(&controller_get_web_view)}},
                                                   {"4d00c0d1-9434-4eb6-8078-8697a560334f"});
            invoke(completion, S_OK, reinterpret_cast<IUnknown*>(controller));
            object_release(controller);  // the shell holds its own reference now
        }
        completion->Release();
    });
    return S_OK;
}

}  // namespace

#ifndef FAKE_WITHOUT_ENTRY_POINT
// The way into the library. It records what the shell passed, loads the script and then fails or
// promises an environment. The chain from here is environment, controller, web view, and the
// script waits for the first Navigate on that web view.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown* options, IUnknown* handler) {
    // The calling thread's apartment: single-threaded is what the runtime requires.
    APTTYPE apartment = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    const HRESULT apartment_result = ::CoGetApartmentType(&apartment, &qualifier);
    // CoGetApartmentType fails on a thread where COM was not initialised, which is recorded as
    // "none". The main single-threaded apartment has a type of its own and must count as "sta" as
    // well.
    const char* apartment_name = FAILED(apartment_result)        ? "none"
                                 : apartment == APTTYPE_STA || apartment == APTTYPE_MAINSTA ? "sta"
                                                                                            : "other";
    record("\"event\":\"create-environment\",\"check_running_instance\":" +
           std::string(check_running_instance ? "true" : "false") + ",\"runtime_type\":" +
           std::to_string(runtime_type) + ",\"user_data_folder\":" + json_string(user_data_folder) +
           ",\"options\":" + (options != nullptr ? "true" : "false") + ",\"apartment\":" + json_string(apartment_name) +
           ",\"browser_folder_variable\":" +
           (environment(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER").empty() ? "false" : "true"));
    const std::wstring script = environment(L"FIXTURE_WEBVIEW_SCRIPT");
    // Splitting empty text would give one empty step, which would be recorded as a bad step, so an
    // unset script leaves the list empty.
    if (!script.empty()) {
        state.steps = split(utf8(script), '|');
    }
    // Checked after the call has been recorded and before the handler is touched, so this failure
    // reaches the shell through the return value alone.
    if (mode() == "entry-fails") {
        return static_cast<HRESULT>(0x80010106);  // the caller's apartment is multi-threaded
    }
    HandlerRef kept;
    kept.set(handler, "CreateEnvironmentCompleted", kEnvironmentHandler);
    IUnknown* completion = kept.handler;
    kept.handler = nullptr;
    post([completion] {
        if (mode() == "environment-fails") {
            invoke(completion, static_cast<HRESULT>(0x80070005), static_cast<IUnknown*>(nullptr));  // access denied
        } else {
            auto* environment = make_object<Object>("Environment", 8, {{3, method(&environment_create_controller)}},
                                                    {"b96d755e-0319-4e92-a296-23436f46a1fc"});
            invoke(completion, S_OK, reinterpret_cast<IUnknown*>(environment));
            // Gives up the creating reference. The environment lives on only if the shell added
            // its own while handling the completion; otherwise it is deleted here.
            object_release(environment);
        }
        completion->Release();
    });
    return S_OK;
}
#endif

// Nothing to do at load time, since the work starts at the exported function. Returning FALSE on
// process attach would make loading the library fail.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
