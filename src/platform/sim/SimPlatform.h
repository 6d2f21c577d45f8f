#pragma once

#include "platform/Platform.h"
#include "platform/sim/SimSignals.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QPoint>
#include <QRect>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace platform::sim {

// The in-memory desktop of the tests. Everything a test may want to look at
// or script is a plain public member, guarded by `mutex` where workers may
// reach it.
class SimPlatform final : public Platform {
public:
    SimPlatform();
    ~SimPlatform() override;

    Backend backend() const override { return Backend::Sim; }
    Registry& registry() override;
    AutoStart& autoStart() override;
    Screen& screen() override;
    WindowHints& windowHints() override;
    Processes& processes() override;
    NetworkAdapters& networkAdapters() override;
    SecretStore& secretStore() override;
    Windows& windows() override;
    Input& input() override;
    Clipboard& clipboard() override;
    Shell& shell() override;
    TerminationSignals& terminationSignals() override;
    std::unique_ptr<InstanceGuard> newInstanceGuard() override;
    std::unique_ptr<SharedSlot> newSharedSlot() override;

    std::mutex mutex;

    // Registry: root -> normalised key -> lower-case name -> value.
    std::map<int, std::map<QString, std::map<QString, QString>>> registryValues;
    bool registryWritable = true;

    // Autostart entries by name; `autoStartWritable` false makes writes fail.
    // An entry named in `autoStartDisabled` was switched off by the desktop
    // (Hidden=true or X-GNOME-Autostart-enabled=false in its file): it reads
    // as none, and writing the entry switches it on again.
    std::map<QString, QString> autoStartEntries;
    std::set<QString> autoStartDisabled;
    bool autoStartWritable = true;

    // DPI every widget reports (-1: unknown), in physical pixels per inch
    // as Screen::dpiFor means it (144 at 150 %), and the work area of every
    // screen (physical pixels). Widgets here are not scaled by Qt (the
    // offscreen screen's pixel ratio is 1), so the scale lies wholly in
    // DpiScale.
    int dpi = 96;
    QRect workArea{0, 0, 1920, 1040};

    // Windows kept off the taskbar.
    QList<QPointer<QWidget>> skipTaskbarWindows;

    // Instance guards: name -> the guard holding it.
    struct GuardHolder {
        std::function<void()> onActivate;
        int activations = 0;
        bool heardEarly = false; // a start reached the holder before it served
    };
    std::map<QString, std::shared_ptr<GuardHolder>> guards;
    // Set: no guard can be had (as when the x11 guard's folder is refused),
    // and claims report this as their problem and `guardRefusal` as what
    // it is about (a folder not the user's own when its kind is None).
    QString guardProblem;
    GuardRefusal guardRefusal;

    // Processes. `processList` is what list() reports (`processListFails`:
    // nothing); a process held through open() is the entry seen then, and a
    // later entry under its pid that differs in any field is another process
    // (a reused pid); `runScripts` says how a run of a program (matched by its
    // full path or base name) ends; every run and termination is journalled.
    QList<ProcessInfo> processList;
    bool processListFails = false;
    std::uint32_t uid = 1000;
    struct RunScript {
        int status = 0;      // exit status reported
        bool hangs = false;  // runs past any limit: -1, and counted as ended
        bool missing = false; // cannot be started: -1
    };
    std::map<QString, RunScript> runScripts; // unscripted programs are missing
    struct RunRecord {
        QString program;
        QStringList args;
        QString workDir;
        int timeLimitMs = 0;
    };
    QList<RunRecord> runJournal;
    QList<std::int64_t> terminated;
    // Arguments by pid (program first) for commandLine().
    std::map<std::int64_t, QStringList> commandLines;
    // Detached starts: each is journalled and gets the next pid (scripted
    // programs only; a missing one gives 0).
    QList<RunRecord> detachedJournal;
    std::int64_t nextPid = 5000;
    // Detached starts of programs no script names (such as copies under
    // generated names) succeed when this says so; called with `mutex` held.
    std::function<bool(const QString& program)> acceptsStart;

    // Addresses and folders the shell was asked to open (accepted ones only).
    QStringList openedUrls;
    QStringList openedFolders;

    // Network adapters; nothing when listing fails.
    std::optional<QList<NetworkAdapter>> adapters = QList<NetworkAdapter>();

    // Secrets by key. With `keyringAvailable` false no keyring answers:
    // nothing is read, written or removed. Every read, write and removal is
    // journalled by operation ("read", "write", "remove") and key, never
    // with the secret.
    std::map<QString, QString> secrets;
    bool keyringAvailable = true;
    struct SecretOp {
        QString op;
        QString key;
    };
    QList<SecretOp> secretJournal;

    // Requests to end the program (raise() stands in for SIGTERM).
    SimTerminationSignals terminationRequests;

    // Shared slots by name.
    std::map<QString, std::shared_ptr<std::vector<unsigned char>>> slots;

    // ---- Desktop: windows, input, clipboard ----
    //
    // Workers may query windows: while any run, touch these members only
    // with `mutex` held (the helper methods below take it themselves; never
    // call them with it held).

    // A window of another program, or the entry of one of our own top-level
    // widgets (registered by Windows::idOf with our pid, class "Velquora" and
    // the widget's title and geometry, which it follows on the main thread).
    // An aggregate, so tests can write
    //   sim.addWindow({.className = "FakeChat", .title = "Chat", .rect = {0, 0, 800, 600}});
    // (designated initialisers in this order).
    struct SimWindow {
        WindowId id = 0;           // 0: addWindow assigns one
        QString className;
        QString instanceName;
        QString title;
        std::int64_t pid = 0;
        QString executable;        // full path of the process's image
        QRect rect;                // physical screen coordinates, frame included (children too)
        WindowId parent = 0;       // 0: top level
        WindowId owner = 0;        // the window it is transient for
        WindowType type = WindowType::Normal;
        bool visible = true;       // mapped
        bool minimised = false;
        bool topmost = false;
        QImage icon;
        QImage pixels;             // what capture sees, window coordinates; null: a solid `fill`
        QColor fill = Qt::white;
        int closeRequested = 0;    // requestClose calls received
        bool acceptsClose = true;  // requestClose removes it (with its children)
        bool refusesActivation = false; // activate fails and changes nothing (so does a window not mapped)
    };
    std::map<WindowId, SimWindow> simWindows;
    // Top-level windows, topmost first; windows with `topmost` set always
    // stay above the others. Top-level windows missing here are listed
    // after these, by id.
    QList<WindowId> stacking;
    // Child windows, each topmost among its siblings first, as
    // Windows::children lists them; children missing here come after these,
    // by id. A new child goes on top of its siblings, as on X11.
    QList<WindowId> childStacking;
    // Set by a successful activate; cleared when that window is minimised
    // or removed. Clicks leave it alone.
    WindowId foregroundWindow = 0;
    WindowId nextWindowId = 0x1001;

    // Adds or replaces a window; a top-level one goes on top (of its layer).
    // Returns its id.
    WindowId addWindow(SimWindow w);
    // Removes a window and its children; the foreground goes to none when it
    // was among them.
    void removeWindow(WindowId id);

    // Everything our synthetic input and our clipboard did, in order.
    struct SimEvent {
        enum class Kind { KeyDown, KeyUp, MouseMove, MouseDown, MouseUp, Wait, ClipboardWrite, Activate, Note };
        Kind kind = Kind::Wait;
        int vk = 0;               // keys: the code as sent; mouseDown/Up: the button (1, 2, 4)
        QPoint point;             // mouse events: the pointer position
        int ms = 0;               // wait
        WindowId window = 0;      // keys: the foreground; mouse: the window under the pointer; activate: the target
        bool accepted = true;     // activate: false when refused or gone
        ClipboardPayload payload; // clipboardWrite
        QString note;             // note: what another part of the program reports

        static QString kindName(Kind kind); // "keyDown", "keyUp", "mouseMove", ...
        // One line: "keyDown 17", "mouseMove 10,20", "mouseDown 1 10,20",
        // "wait 50", "clipboardWrite HTML Format, text, image, files",
        // "activate 4097", "activate 4097 refused".
        QString text() const;
    };
    QList<SimEvent> journal;
    // Adds a note (its text is the line) to the journal, for parts of the
    // program that act outside the platform layer (the panel's placement).
    void noteEvent(const QString& line);
    // The journal as text lines, only the given kinds when any are given.
    QStringList journalLines(const QList<SimEvent::Kind>& only = {});

    // Input. Keys are refused unless in `simKeyboard` (by default the keys
    // of a pc105 keyboard the x11 backend maps: no F13 to F24, no keypad
    // separator). `keyboardLayout` is what vkForChar reads characters with:
    // "us", or "fr" (AZERTY: letters, space and the number row, whose
    // digits need Shift and whose unshifted characters are & é " ' ( - è _
    // ç à; other characters are not typed; its right Alt is AltGr, held as
    // 165 and read as 17, 162, 18 and 165). `keysDown` holds what our input pressed, the
    // generic modifiers 16, 17, 18 stored as their left keys 160, 162, 164
    // (one physical key, as on X11); `heldKeys` is what the user holds
    // physically (same codes). pressedKeys() reports both with generic and
    // sided codes (162 or 17 gives 17 and 162) plus `buttonsDown`.
    static QSet<int> defaultKeyboard();
    QSet<int> simKeyboard = defaultKeyboard();
    QString keyboardLayout = QStringLiteral("us");
    QSet<int> keysDown;
    QSet<int> heldKeys;
    QSet<int> buttonsDown;
    QPoint cursor;
    // Runs at every Input::wait (after it is journalled, before pending
    // events are processed); waits never sleep.
    std::function<void(int ms)> onWait;

    // Ctrl+V (86 down while Ctrl is held) records what the foreground window
    // would paste; it counts as a read of our last write by that window.
    struct PasteProbe {
        WindowId window = 0;
        ClipboardPayload clipboard;
    };
    QList<PasteProbe> pastes;

    // Clipboard. `clipboardReaders`: the windows whose programs fetched our
    // last write. `clipboardWritable` false makes writes fail and change
    // nothing.
    ClipboardPayload clipboardContent;
    bool clipboardOwnedBySelf = false;
    QList<WindowId> clipboardReaders;
    bool clipboardWritable = true;
    // Another program fetches the clipboard without pasting, through its
    // window `requestor` (a clipboard manager does so at every change).
    void peerFetchesClipboard(WindowId requestor);
    // Another program copies: the content is replaced, we no longer own
    // it, and subscribers hear of it (on the main thread).
    void setForeignClipboard(const ClipboardPayload& payload);
    void setForeignClipboardText(const QString& text);

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// The current platform as the sim backend; aborts when another is chosen.
SimPlatform& simPlatform();

} // namespace platform::sim
