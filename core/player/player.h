#pragma once
// One engine instance per view: the root movie and the stage display by value, the level list, the
// tick and the drawing path. The host derives from it and answers the virtual host hooks; the base
// bodies are safe without any window.
#include <cstdint>

#include "core/foundation/geometry.h"
#include "core/movie/clip_event.h"
#include "core/movie/movie.h"
#include "core/movie/movie_host.h"
#include "core/movie/timeline.h"
#include "core/movie/timeline_stage.h"
#include "core/player/input_hooks.h"
#include "core/player/key_event.h"
#include "core/player/player_scripting.h"
#include "core/player/tick_sound.h"
#include "core/render/display/stage_display.h"

class CoreContext;
class Player;
class UrlLoader;
struct UrlRecord;

enum class QualityMode : std::int32_t { Low = 0, Medium = 1, High = 2 };
enum class CursorKind : std::int32_t { Arrow = 0, Hand = 1, Pan = 2, TextBeam = 3, Hidden = 4 };

// Levels are numbered below this; higher numbers only for internal loads.
inline constexpr std::int32_t kFirstReservedLevel = 0x7efffffe;
// Caret blink period handed to the play timer.
inline constexpr std::int32_t kCaretBlinkMs = 400;
// The widest and tallest stage, in pixels, that the programs draw: edges hold device
// coordinates within the edge limit, and the finest quality has four sub-pixels to a pixel.
inline constexpr std::int32_t kLargestStageSide = kEdgeCoordinateLimit / 4;

// Why a main movie that was opened cannot be shown.
enum class MovieRefusal : std::int32_t {
  None,
  NotAMovie,
  CutOffBeforeFirstFrame,
  UnsupportedVersion,
  StageTooLarge,
  DamagedData,
};
// The reason as a phrase for messages ("it is not a movie this player can read", ...).
const char* movieRefusalText(MovieRefusal refusal);

// How the player's parts answer the movie, the timelines and the display list. Kept apart from the
// Player so its field names stay those of the record, and alive for as long as any movie.
class PlayerBridge : public MovieHost, public TimelineStage, public DisplayListHost, public ActionSink {
 public:
  explicit PlayerBridge(Player& player) : player_(player) {}
  Player& player() const { return player_; }

  // MovieHost.
  void setCorruptDataFlag() override;
  bool isPlayerRoot(const Movie& movie) const override;
  void hostStageSize(std::int32_t width, std::int32_t height) override;
  bool movieReady() const override;
  std::int32_t gotoFrame(Movie& movie, std::int32_t frame) override;
  void startRootMovie(Movie& movie) override;
  void updateView(std::int32_t reason) override;
  void fireClipEvent(Movie& movie, ClipEvent event) override;
  Movie* findLibraryMovie(std::int32_t level) override;
  void runToLastFrame(Movie& movie) override;
  bool playerClosing() const override;
  std::int32_t runningVersion() const override;
  std::int32_t parentMovieVersion(const Movie& movie) const override;
  void queueInitActions(Movie& importer, const std::uint8_t* code, std::int32_t length) override;

  // TimelineStage.
  DisplayNode* placeNode(DisplayNode* parent, const PlacementRecord& fields) override;
  DisplayNode* moveNode(DisplayNode* parent, const PlacementRecord& fields) override;
  bool removeAtDepth(DisplayNode* parent, std::int32_t depth) override;
  DisplayNode* placeLevelPlaceholder(Timeline& timeline, CharacterRecord* placeholder) override;
  void setBackground(std::uint32_t packedColor, std::int32_t priority) override;
  void beginRebuild(DisplayNode* container) override;
  void endRebuild() override;
  void setTabOrder(DisplayNode* parent, std::int32_t depth, std::int32_t index) override;
  void noteDeviceFontText() override;
  bool nodePlacement(const DisplayNode* node, PlacementRecord* out, DisplayNode** parent) override;
  Rect nodeBounds(const DisplayNode* node) override;
  void setNodeMatrix(DisplayNode* node, const Matrix& matrix) override;
  void queueFrameActions(Timeline& timeline, const std::uint8_t* code, std::int32_t length) override;
  void queueInitActions(Timeline& timeline, const std::uint8_t* code, std::int32_t length) override;
  void fireClipEvent(Timeline& timeline, ClipEvent event) override;
  void setScriptLimits(std::int32_t recursionLimit, std::int32_t timeLimitMs) override;
  void jpegSharedTables(Timeline& timeline, const StreamReader& body) override;
  void soundTag(Timeline& timeline, std::int32_t tagCode, const StreamReader& body) override;  // sound_sync.cpp
  void stopStreamSound(Timeline& timeline) override;
  bool hasStreamChannel(const Timeline& timeline) override;

  // DisplayListHost.
  Timeline* createNodeTimeline(DisplayNode* node, const PlacementRecord& record, bool withStream) override;
  void destroyNodeTimeline(DisplayNode* node, Timeline* timeline) override;
  void refreshTransform(Timeline* timeline) override;
  void gotoFrame(Timeline* timeline, std::int32_t frame) override;
  std::int32_t scriptDepth() const override;
  void constructClipClass(DisplayNode* node) override;
  void queueConstruction(Timeline* timeline) override;
  void cancelQueuedActions(Timeline* timeline, bool spareEvents, bool deferredToo) override;
  void forgetQueuedActions(Timeline* timeline) override;
  void clearNodeReferences(DisplayNode* node) override;
  RasterImage* bitmapImage(Movie* movie, std::uint16_t id, bool* hasAlpha, bool* hasPixels) override;
  bool fireRemovedEvent(DisplayNode* node) override;

  // ActionSink, for the timelines and the display both.
  ActionSink* actionSink() override { return this; }
  bool queueActions(ActionQueue* given, ActionQueueKind kind, Timeline* timeline, const std::uint8_t* code,
                    std::int32_t length, std::int32_t eventIndex, SecurityContext* context) override;
  std::uint32_t handledEvents(Timeline* timeline) override;
  bool hasPointerHandlers(DisplayNode* node) override;
  bool nodeMember(DisplayNode* node, NodeMember member, bool fallback) override;
  DisplayNode* hitAreaOf(DisplayNode* node) override;

 private:
  Player& player_;
};

// Fires the event on every timeline of the player's stage in list order; with run and anything
// queued, runs the actions, one tick and a pending window update. Nonzero when anything was queued.
int broadcastClipEvent(Player& player, ClipEvent event, bool run);

class Player {
 public:
  explicit Player(CoreContext* core);
  virtual ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Host hooks, in slot order.
  virtual bool hostCaptionClashes(const char* caption);
  virtual void* hostObject();
  virtual bool hostStartPlayTimer(std::int32_t tickIntervalMs, std::int32_t caretBlinkMs);
  virtual void hostStopPlayTimer();
  virtual void hostOpenInBrowser(const char* url, const char* window, const char* postData, const char* headers);
  virtual void hostViewRect(Rect* out);
  virtual void hostClientRect(Rect* out);
  virtual bool hostAskAbortScript();
  virtual void hostFillBackground(const std::uint32_t* packedColor);
  virtual void hostCapturePointer();
  virtual void hostReleasePointer();
  virtual bool hostSetCursor(CursorKind kind);
  virtual bool hostBeginPrint(void* printJob);
  virtual void hostEndPrint(void* printJob);
  virtual void hostUpdateWindow();
  virtual void hostRepaintView();
  virtual void hostPrint(Timeline* timeline, std::int32_t flags);
  virtual bool hostWantsStreamData(UrlLoader* loader);
  virtual void hostStreamData(UrlLoader* loader, const std::uint8_t* data, std::int32_t length);
  virtual void hostStreamDone(UrlLoader* loader);
  virtual void hostStageSize(std::int32_t width, std::int32_t height);
  virtual bool hostResolveUrl(UrlRecord* out, const char* text);
  virtual const char* hostMapUrl(const char* url);
  virtual bool hostBeginDraw();
  virtual bool hostEndDraw();
  virtual bool hostUrlBytesAreCodePage();
  virtual bool hostPageUrl(char** outText, std::int32_t* outFlag);
  // Whether the key of a key code is held down, or toggled, as the host's keyboard says; false
  // while the view does not have the keyboard focus.
  virtual bool hostIsKeyDown(std::int32_t keyCode);
  virtual bool hostIsKeyToggled(std::int32_t keyCode);
  // The host's off-screen bitmap of the client size (made with hostObject), its release, the
  // copy of a pixel rectangle of it to the window, and the invalidation of a window rectangle.
  virtual RasterTarget* hostCreateOffscreenBitmap(std::int32_t width, std::int32_t height);
  virtual void hostReleaseOffscreenBitmap(RasterTarget* bitmap);
  virtual void hostCopyToWindow(RasterTarget* bitmap, const Rect& pixels);
  virtual void hostInvalidateWindow(const Rect& pixels);

  // Base bodies.
  bool hostDefaultFalse() { return false; }
  bool canDrawNow() { return true; }
  void clearBaseUrlOverride();
  void redrawDirtyRegion();
  void redrawDirtyRegionNow();

  // The tick, the play timer and drawing.
  void tick();
  void startPlayTimer();
  bool startHostTimer();
  void stopPlayTimer();
  CursorKind chooseCursor();
  bool showMouse(bool show);
  bool prepareDrawing(bool render);
  void copyToWindow(const Rect* area);
  void runActionsAfterTick();
  // The frames a sound-sync timeline adds for this tick's lateness (version 6 and later): updates
  // the lateness ring and answers the frames to add to `behind`. samplesPerFrame and rateCode
  // describe the stream.
  std::int32_t soundLatencyFrames(std::uint32_t now, std::int32_t samplesPerFrame, std::int32_t rateCode);

  // View.
  void updateView(std::int32_t mode);
  void checkViewResize();
  void dropOffscreenBitmap();
  void reset();

  // Levels.
  Movie* getOrCreateLevel(std::int32_t level, bool keep, bool allowHigh);
  void unloadLevel(std::int32_t level);
  void unloadAllMovies();
  Movie* findLibraryMovieByRoot(std::int32_t number);
  void setLevelStartVariable(Movie* level);
  // Sets the base URL from the path and resets the player; the load itself comes with the loader.
  bool openMainMovie(const char* text, bool textIsCodePage, void* permission);
  // Bytes of the main movie fed straight into level 0 (an embedded movie, a headless host).
  void feedMainMovie(const std::uint8_t* bytes, std::int32_t length);
  void finishMainMovie(bool success);
  // After the whole main movie was fed: whether it can be shown, and if not, why.
  MovieRefusal mainMovieRefusal() const;

  // Script and services that later subsystems fill; empty until then.
  void runPendingActions(std::int32_t nested);
  void setCorruptDataFlag() { corruptDataFlag = 1; }
  // Reports corrupt data once and resets; answers whether the flag was set (the caller then does
  // nothing else).
  bool checkCorruptData();

  // Pointer input and dragging (mouse_input.cpp); positions in view pixels.
  void mouseMove(std::int32_t x, std::int32_t y, bool force);
  void mouseDown(std::int32_t x, std::int32_t y);
  void mouseUp(std::int32_t x, std::int32_t y);
  bool mouseWheel(std::int32_t delta, std::int32_t x, std::int32_t y);
  void cancelMouse(bool keepTracking);
  void updateMouseState(Point point, std::int32_t pressed, bool updateWindow);
  void beginDrag(DisplayNode* clip, std::int32_t lockCenter, std::int32_t hasRect, std::int32_t left,
                 std::int32_t top, std::int32_t right, std::int32_t bottom);
  void endDrag();
  void updateDrag(Point point);
  void updateDropTarget();
  // The display's button tracker for the node under the pointer: whether it changed state.
  virtual bool trackPointer(DisplayNode* node, bool pressed);
  // Forgets every reference to a node that leaves the display list.
  void forgetNode(DisplayNode* node);

  // Keys (key_input.cpp).
  void keyDown(const KeyEvent& event);
  void keyUp(const KeyEvent& event);
  std::int32_t keyPress(const KeyEvent& event, std::int32_t* handled);
  bool dispatchNavigationKey(KeyEvent& event, std::int32_t* handled);
  void blinkCaret();
  void setTextFieldEditFlag(bool value);
  bool hasEditableFocus();

  // Focus and tab order (focus.cpp).
  void collectFocusable();
  bool isFocusable(DisplayNode* node);
  void addFocusable(DisplayNode* node);
  void clearFocusList();
  struct TabOrderEntry {
    DisplayNode* node;
    Rect bounds;
    std::int32_t key;
  };
  // A new array of focusCount entries (freeMemory), or null when nothing is focusable.
  TabOrderEntry* buildTabOrder();
  void moveFocusInTabOrder(bool backward, std::int32_t* edgeOut = nullptr);
  void moveFocusInDirection(std::int32_t direction);
  void collectDirectionalCandidates(const FocusEntry& from);
  void pressFocusedButton();
  bool findFocusEntry(const FocusEntry& entry, DisplayNode** out);
  void showFocusRect(DisplayNode* node, std::int32_t pressed, bool updateWindow);
  void setFocus(DisplayNode* node);
  void setTextFieldFocus(DisplayNode* node);
  void notifyFocusChange(DisplayNode* node);
  void clearFocus(bool keep);
  void suspendFocus();
  void resumeFocus();

  // Zoom (view.cpp); all in stage twips.
  void zoomToRect(std::int32_t width, std::int32_t height, std::int32_t cx, std::int32_t cy);
  void zoomBy(Fixed factor, const Point* at);
  void resetZoom();
  void showActualSize();

  // The script side of input. The bodies reach the timelines' clip events; the rest does nothing
  // until the script engine answers them.
  virtual void broadcastClipEvent(ClipEvent event);
  virtual bool broadcastToListeners(ListenerEvent event, const ListenerArguments& arguments);
  virtual void callFocusMethod(DisplayNode* node, bool gained, DisplayNode* other);
  // A clip's key-press handlers for the key code; true when any fired.
  virtual bool fireKeyCodeEvent(DisplayNode* node, std::int32_t keyCode);
  // Queues action code for the timeline on the main queue.
  virtual void queueButtonActions(Timeline* timeline, const std::uint8_t* code, std::int32_t length);
  // A boolean member of the node's script object, or fallback when it has none.
  virtual bool clipMember(DisplayNode* node, ClipMember member, bool fallback);
  // The node's tab index: its own object's, else the movie's, else -1.
  std::int32_t tabIndexOf(DisplayNode* node);
  // Tells the user that the movie's data is damaged (before the reset).
  virtual void hostReportCorruptData();
  // A command for the program around the player (host_commands.h); true when the host knew it.
  virtual bool hostCommand(const char* command, const char* argument);

  std::int32_t frameDelay() const;
  std::int32_t aaShift() const;
  // Every timeline of the display, oldest last, as one array (the list may change while frames run).
  std::int32_t collectTimelines(Timeline** out, std::int32_t capacity);
  bool displayHasTimeline(const Timeline* timeline) const;

  // The one piece of the player that answers movies and the display; before them, so it outlives
  // both.
  PlayerBridge bridge;
  Movie rootMovie;
  StageDisplay display;
  RasterTarget* offscreenBitmap = nullptr;
  Movie* libraryMovies = nullptr;
  std::int32_t libraryLoadCounter = 0;
  std::int32_t quality = static_cast<std::int32_t>(QualityMode::High);
  std::int32_t autoQuality = 0;
  std::int32_t ticksSinceQualitySwitch = 1000;
  std::int32_t bestQuality = 0;
  std::int32_t fullMenu = 1;
  std::int32_t soundBufferTime = 5;
  std::int32_t tickDurations[5] = {0, 0, 0, 0, 0};
  std::int32_t tickDurationIndex = 0;
  std::int32_t qualityTickCounts[3] = {0, 0, 0};  // late, early, all
  std::int32_t viewMode = 0;
  std::int32_t lastViewSize[2] = {0, 0};
  Rect zoomRect;
  Point panningStart;
  std::int32_t panning = 0;
  std::int32_t mouseButtonDown = 0;
  std::int32_t printDialogUp = 0;
  std::int32_t abortScripts = 0;
  std::int32_t timeLimitPromptUp = 0;
  std::uint8_t printInProgress = 0;
  std::int32_t scriptDepth = 0;
  std::uint32_t nextFrameTime = 0;
  std::int32_t movieReady = 0;
  std::int32_t playTimerRunning = 0;
  std::int32_t mouseFocusState = -1;
  Point mousePosition;
  std::int32_t mouseHidden = 0;
  std::int32_t windowUpdateRequested = 0;
  double startTime = 0;
  SoundTransform soundTransform;
  std::int32_t cursorKind = static_cast<std::int32_t>(CursorKind::Pan);
  char* baseUrl = nullptr;  // the main movie's path until URL records exist
  std::uint8_t closing = 0;
  char* baseUrlOverride = nullptr;
  CoreContext* core = nullptr;
  std::uint8_t loadedDataSeen = 0;
  std::int32_t recursionLimit = 256;
  std::int32_t scriptTimeLimit = 15000;
  std::int32_t resetting = 0;
  std::int32_t corruptDataFlag = 0;
  Movie* currentMovie = nullptr;
  std::int32_t dragUpdatePending = 0;

  // Input state.
  KeyEvent keyEvent;
  std::uint8_t keyDispatchFlags = 0;
  DisplayNode* pointerNode = nullptr;
  DisplayNode* dragTarget = nullptr;
  Point dragPosition;  // the pointer position the drag last followed
  DisplayNode* focusTarget = nullptr;
  FocusEntry tabFocus;
  FocusEntry currentFocusEntry;
  DisplayNode* focusedTextField = nullptr;
  DisplayNode* focusEventTarget = nullptr;
  std::int32_t focusSuspended = 0;
  DisplayNode* focusSavedNode = nullptr;
  DisplayNode** focusOrder = nullptr;
  std::int32_t focusCount = 0;
  std::int32_t focusCapacity = 0;
  DirectionalFocus directionalFocus;
  std::int32_t caretVisible = 0;
  std::uint8_t imeComposing = 0;
  // Editable text fields as the text subsystem answers them; a null field set answers nothing.
  TextFieldInput* textFields = nullptr;
  TextFieldInput& textFieldInput();
  // Streamed sound's side of the frame timing; null while there is no sound.
  StreamSoundSync* soundSync = nullptr;
  // Frames stepped by the last tick (automatic quality counts a tick that stepped more as late).
  std::int32_t framesThisTick = 0;
  // The player's script engine, made and owned by the script layer; null without one.
  PlayerScripting* scripting = nullptr;
};
