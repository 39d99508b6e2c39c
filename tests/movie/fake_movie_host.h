/*
 * Logs the calls a Movie makes on its host in counters and lists, and answers its questions from
 * public fields that a test sets beforehand. Most callbacks only record, but some act:
 * startRootMovie changes what movieReady answers, requestImportPermission can call back into the
 * importing movie, and the handlers for object data and companion data record first and then pass
 * the call on to MovieHost. A test must point root at its movie before isPlayerRoot can answer
 * true.
 */
#pragma once
// A player stand-in for movie tests: records what a Movie asks of its host.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/foundation/memory.h"
#include "core/movie/movie.h"

// The Movie pointers held here are borrowed and never deleted by this class, so library movies
// must outlive the lookups that return them.
class FakeMovieHost : public MovieHost {
 public:
  int corruptFlags = 0;
  Movie* root = nullptr;
  bool ready = false;
  int startCount = 0;
  int updateViews = 0;
  std::vector<std::pair<Movie*, ClipEvent>> events;
  std::vector<std::pair<std::int32_t, std::int32_t>> stageSizes;
  std::vector<std::pair<std::int32_t, std::int32_t>> versions;  // old, new
  int trusted = 0;
  std::vector<std::int32_t> companionCounts;
  std::vector<std::uint8_t> companionData;
  std::map<std::int32_t, Movie*> libraries;
  bool contexts = true;
  // When false, the request stays open and the test has to call onImportPermission itself.
  bool permissionAnswersAtOnce = true;
  bool permissionAllowed = true;
  int permissionRequests = 0;
  std::vector<std::string> initActions;

  bool systemCodePage = false;
  int loadedDataSeen = 0;
  bool closing = false;
  std::vector<bool> listenerCalls;
  std::vector<std::string> objectTexts;  // "<undefined>" for null
  std::vector<std::pair<std::string, bool>> variables;
  std::vector<std::pair<std::string, bool>> policies;
  int loaderDone = 0;
  int companionFailures = 0;

  bool useSystemCodePage() const override { return systemCodePage; }
  void setLoadedDataSeen() override { ++loadedDataSeen; }
  char* decodeUrlEscapes(const char* text) override {
    // Enough of the URL decoder for the test: %XX becomes the byte.
    std::string out;
    for (const char* p = text; *p; ++p) {
      // An escape needs two characters after the percent sign, so a trailing "%4" is copied as it
      // stands. The skip of 2 plus the loop's own step passes all three: "%41b" becomes "Ab".
      if (p[0] == '%' && p[1] && p[2]) {
        out += static_cast<char>(std::stoi(std::string(p + 1, 2), nullptr, 16));
        p += 2;
      } else {
        out += *p;
      }
    }
    // The result is a new block from allocateMemory, with room for the terminator, and belongs to
    // the caller.
    char* copy = static_cast<char*>(allocateMemory(out.size() + 1));
    std::memcpy(copy, out.c_str(), out.size() + 1);
    return copy;
  }
  bool playerClosing() const override { return closing; }
  void companionLoadFailed() override { ++companionFailures; }
  void policyLoaded(Movie&, const char* text, std::int32_t n, bool success) override {
    policies.push_back({text ? std::string(text, static_cast<std::size_t>(n)) : "<null>", success});
  }
  void callLoadListener(Movie&, bool success) override { listenerCalls.push_back(success); }
  void objectDataArrived(Movie& m, char* text) override {
    // The text is copied before the base class gets the pointer, so the record does not depend on
    // what happens to the buffer there.
    objectTexts.push_back(text ? text : "<undefined>");
    MovieHost::objectDataArrived(m, text);
  }
  void setTargetVariables(Movie&, const char* text, bool decoded) override { variables.push_back({text, decoded}); }
  void loaderMovieDone(Movie&) override { ++loaderDone; }

  void setCorruptDataFlag() override { ++corruptFlags; }
  bool isPlayerRoot(const Movie& m) const override { return &m == root; }
  void hostStageSize(std::int32_t w, std::int32_t h) override { stageSizes.push_back({w, h}); }
  bool movieReady() const override { return ready; }
  // Answers 0 when the frame can be reached and 1 when it cannot yet: with two frames loaded,
  // frame 2 is accepted and frame 3 is not.
  std::int32_t gotoFrame(Movie& m, std::int32_t frame) override {
    // Frame 0 can be shown once it is complete.
    return m.headerScanned && m.framesLoaded >= frame ? 0 : 1;
  }
  void startRootMovie(Movie&) override {
    ready = true;
    ++startCount;
  }
  void updateView(std::int32_t) override { ++updateViews; }
  void fireClipEvent(Movie& m, ClipEvent e) override { events.push_back({&m, e}); }
  void onHeaderVersion(Movie&, std::int32_t oldVersion, std::int32_t newVersion) override {
    versions.push_back({oldVersion, newVersion});
  }
  void markTrusted(Movie&) override { ++trusted; }
  void companionBytesLoaded(std::int32_t n) override { companionCounts.push_back(n); }
  void companionDataComplete(std::uint8_t* data, std::int32_t n) override {
    companionData.assign(data, data + n);
    MovieHost::companionDataComplete(data, n);
  }
  Movie* findLibraryMovie(std::int32_t level) override {
    // Uses find because indexing the map would insert a null entry for each level asked about.
    auto it = libraries.find(level);
    return it == libraries.end() ? nullptr : it->second;
  }
  bool haveSecurityContexts(const Movie&, const Movie&) const override { return contexts; }
  bool requestImportPermission(Movie& importer, Movie& exporter) override {
    // Counted before the answer, since onImportPermission runs inside this call. The return value
    // is true even when permission is refused.
    ++permissionRequests;
    if (permissionAnswersAtOnce) importer.onImportPermission(&exporter, permissionAllowed);
    return true;
  }
  void queueInitActions(Movie&, const std::uint8_t* code, std::int32_t n) override {
    // Copied by length, because action code can contain zero bytes.
    initActions.emplace_back(reinterpret_cast<const char*>(code), static_cast<std::size_t>(n));
  }

  int count(ClipEvent e) const {
    int n = 0;
    // Adds one per matching event, whichever movie it was fired on.
    for (auto& p : events) n += p.second == e;
    return n;
  }
};
