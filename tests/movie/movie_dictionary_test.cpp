/*
 * Exercises a Movie's character dictionary and the names that lead into it. Records are made by
 * id, exports and fonts give them names, and an import lets one movie use a record another has
 * exported. loadMovie builds and loads a stream, pendImport points the movie at its import tag,
 * and importsSettled then finds the library through the host, waits for it to load, asks for
 * permission where the version needs it and files the names. It can be called repeatedly until it
 * answers true. The last tests cover handles, which stay valid after their movie is deleted.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/movie/movie.h"
#include "core/movie/tag_code.h"
#include "tests/support/test_core_context.h"
#include "tests/movie/fake_movie_host.h"
#include "tests/support/movie_builder.h"

using namespace testmovie;

namespace {

class MovieDictionaryTest : public testing::Test {
 protected:
  TestCoreContext context;
  FakeMovieHost host;
};

TEST_F(MovieDictionaryTest, CreateFindDelete) {
  Movie movie(&context, &host);
  // Ids sharing a bucket (id & 0x7f) stay apart.
  for (std::uint16_t id : {1, 129, 257, 0xffff, 0}) {
    CharacterRecord* r = movie.createCharacter(id);
    ASSERT_NE(r, nullptr) << id;
    EXPECT_EQ(r->id, id);
    EXPECT_EQ(r->movie, &movie);
    EXPECT_TRUE(r->bounds.isEmpty());
    EXPECT_EQ(r->kindWords[4], 0u);
    r->kind = CharacterKind::Shape;
  }
  CharacterRecord* first = movie.findCharacter(129);
  EXPECT_EQ(movie.createCharacter(129), nullptr);  // the first definition stays
  EXPECT_EQ(movie.findCharacter(129), first);
  EXPECT_EQ(movie.findCharacter(2), nullptr);
  // Taking one of three records out of the shared bucket must leave the other two reachable, which
  // the next checks confirm.
  movie.deleteCharacter(129);
  EXPECT_EQ(movie.findCharacter(129), nullptr);
  EXPECT_NE(movie.findCharacter(1), nullptr);
  EXPECT_NE(movie.findCharacter(257), nullptr);
  EXPECT_EQ(movie.characterCount(), 4);
  // Many records: the pool takes new chunks.
  for (std::uint16_t id = 1000; id < 1300; ++id) ASSERT_NE(movie.createCharacter(id), nullptr);
  // Five records less the deleted one, plus 300 new ones, make 304.
  EXPECT_EQ(movie.characterCount(), 304);
  movie.clearDictionary();
  EXPECT_EQ(movie.characterCount(), 0);
  // Id 1 was in use before the clear, and a duplicate would be answered with null, so success here
  // shows that the old entry is gone.
  EXPECT_NE(movie.createCharacter(1), nullptr);
}

TEST_F(MovieDictionaryTest, AliasesLeadToTheExportersRecord) {
  // Locals are destroyed in reverse order, so c and b go before a, and an alias never outlives the
  // movie that its pointer leads into.
  Movie a(&context, &host), b(&context, &host), c(&context, &host);
  CharacterRecord* real = a.createCharacter(5);
  CharacterRecord* mid = b.createCharacter(6);
  mid->kind = CharacterKind::ImportAlias;
  // An alias keeps the address of its target in the first kind word. findCharacter follows such
  // words across movies, from 7 through the middle record to the real one, until it meets a record
  // that is no alias.
  mid->kindWords[0] = reinterpret_cast<std::uintptr_t>(real);
  CharacterRecord* top = c.createCharacter(7);
  top->kind = CharacterKind::ImportAlias;
  top->kindWords[0] = reinterpret_cast<std::uintptr_t>(mid);
  EXPECT_EQ(c.findCharacter(7), real);
  EXPECT_EQ(b.findCharacter(6), real);
  // A loop of aliases answers nothing rather than hanging.
  CharacterRecord* x = c.createCharacter(8);
  CharacterRecord* y = c.createCharacter(9);
  x->kind = y->kind = CharacterKind::ImportAlias;
  x->kindWords[0] = reinterpret_cast<std::uintptr_t>(y);
  y->kindWords[0] = reinterpret_cast<std::uintptr_t>(x);
  EXPECT_EQ(c.findCharacter(8), nullptr);
}

TEST_F(MovieDictionaryTest, ExportsAndFontsByName) {
  Movie movie(&context, &host);
  CharacterRecord* r = movie.createCharacter(3);
  ASSERT_TRUE(movie.addExport("Hero", r));
  EXPECT_EQ(movie.findExport("hERO"), r);  // export names ignore case
  EXPECT_EQ(movie.findExport("Her"), nullptr);
  EXPECT_STREQ(r->exportName, "Hero");
  movie.deleteCharacter(3);
  EXPECT_EQ(movie.findExport("Hero"), nullptr);  // no entry outlives its record

  CharacterRecord* font = movie.createCharacter(4);
  ASSERT_TRUE(movie.addFontByName("Serif", 0x03, font));
  EXPECT_EQ(movie.findFontByName("serif", 0x03), font);
  // 0x83 & 0x43 is 0x03, so the extra bit makes no difference. 0x01 lacks one of the counted bits
  // and is a different font.
  EXPECT_EQ(movie.findFontByName("Serif", 0x03 | 0x80), font);  // only bits 0x43 count
  EXPECT_EQ(movie.findFontByName("Serif", 0x01), nullptr);
  EXPECT_EQ(movie.findFontByName(nullptr, 0), nullptr);
}

// An import tag body: source URL, count, then id and name pairs.
Bytes importBody(std::vector<std::pair<std::uint16_t, std::string>> names) {
  Writer w;
  w.string("lib.qvm").u16(static_cast<std::uint32_t>(names.size()));
  for (auto& [id, name] : names) w.u16(id).string(name);
  return w.out();
}

// A loaded movie whose stream holds the given tags after its frame header.
void loadMovie(Movie& movie, std::uint8_t version, const Bytes& tags) {
  HeaderSpec h;
  h.version = version;
  MovieBuilder b(h);
  b.add(tags).frame().end();
  Bytes file = b.build();
  // The file arrives whole, but that alone does not mark the load complete. No completeLoad is
  // called here, so the flag that importers wait for is set by hand.
  movie.onDataArrived(file.data(), static_cast<std::int32_t>(file.size()));
  movie.loadComplete = 1;
}

// Points the movie's pending import at the tag at the given offset in its stream.
void pendImport(Movie& movie, std::int32_t level) {
  StreamReader r(movie.streamData(), movie.bytesAvailable);
  r.position = movie.firstTagPosition;
  while (r.readTagHeader(movie.bytesAvailable) >= 0) {
    if (r.tagCode == tagValue(TagCode::ImportNames)) {
      movie.importTagOffset = r.position;
      movie.importTagLength = r.tagEnd - r.position;
      movie.pendingImportLevel = level;
      return;
    }
    // Reading a header leaves the position at the tag's body, so it must be moved to the tag's end
    // before the next header can be read.
    r.position = r.tagEnd;
  }
}

// A version 5 importer takes names from version 5 but not from 6, and asks nobody. From version 6
// the importer needs both the contexts and the host's permission; without contexts it is refused
// and the question is never put.
TEST_F(MovieDictionaryTest, ImportRulesByVersion) {
  struct Case {
    std::uint8_t importer, exporter;
    bool contexts, allowed, imported;
  } cases[] = {
      {5, 5, true, true, true},   {5, 6, true, true, false},  {6, 6, true, true, true},
      {6, 5, true, true, true},   {7, 7, true, false, false}, {7, 7, false, true, false},
  };
  for (const Case& c : cases) {
    FakeMovieHost h;
    h.contexts = c.contexts;
    h.permissionAllowed = c.allowed;
    Movie library(&context, &h), importer(&context, &h);
    // The body starts with the character id, 1, followed by five bytes of actions. The id has to
    // match the record exported as Thing for the actions to run on import.
    loadMovie(library, c.exporter, tag(tagValue(TagCode::CharacterInitActions), Writer().u16(1).string("init").out()));
    library.addExport("Thing", library.createCharacter(1));
    // "missing" is never exported by the library: its id stays undefined, yet the import as a
    // whole still settles.
    loadMovie(importer, c.importer, tag(tagValue(TagCode::ImportNames), importBody({{20, "thing"}, {21, "missing"}})));
    h.libraries[3] = &library;
    pendImport(importer, 3);
    SCOPED_TRACE(testing::Message() << int(c.importer) << " from " << int(c.exporter));
    // Settled means decided, not granted. A refused import also answers true and drops its pending
    // level to -1, so the movie is not held up.
    EXPECT_TRUE(importer.importsSettled());
    EXPECT_EQ(importer.pendingImportLevel, -1);
    // After a refusal id 20 finds nothing, which differs from the library's record; the comparison
    // is therefore true exactly when the import took place.
    EXPECT_EQ(importer.findCharacter(20) == library.findCharacter(1), c.imported);
    EXPECT_EQ(importer.findCharacter(21), nullptr);
    EXPECT_EQ(h.permissionRequests, c.contexts && c.importer >= 6 ? 1 : 0);
    bool v6 = c.imported && c.importer >= 6;
    EXPECT_EQ(h.initActions.size(), v6 ? 1u : 0u);
    if (v6) {
      // The host receives the body without its two id bytes: four letters and the terminator.
      EXPECT_EQ(h.initActions[0], std::string("init\0", 5));
      // Imported names can be imported again from the importer.
      EXPECT_NE(importer.findExport("THING"), nullptr);
    }
  }
}

TEST_F(MovieDictionaryTest, ImportsWaitForTheLibraryAndThePermission) {
  Movie library(&context, &host), importer(&context, &host), third(&context, &host);
  loadMovie(library, 8, {});
  library.loadComplete = 0;
  library.addExport("Thing", library.createCharacter(1));
  loadMovie(importer, 8, tag(tagValue(TagCode::ImportNames), importBody({{20, "Thing"}})));
  pendImport(importer, 4);
  EXPECT_FALSE(importer.importsSettled());  // no such library yet
  host.libraries[4] = &library;
  EXPECT_FALSE(importer.importsSettled());  // library still loading
  library.loadComplete = 1;
  host.permissionAnswersAtOnce = false;
  EXPECT_FALSE(importer.importsSettled());  // the question is out
  EXPECT_EQ(importer.permissionPending, 1);
  EXPECT_FALSE(importer.importsSettled());
  EXPECT_EQ(host.permissionRequests, 1);  // asked once
  // The delayed answer comes in through this call, and the next importsSettled acts on it without
  // asking the host again.
  importer.onImportPermission(&library, true);
  EXPECT_TRUE(importer.importsSettled());
  EXPECT_EQ(importer.findCharacter(20), library.findCharacter(1));

  // A third movie imports the name from the importer.
  loadMovie(third, 8, tag(tagValue(TagCode::ImportNames), importBody({{30, "thing"}})));
  host.libraries[5] = &importer;
  host.permissionAnswersAtOnce = true;
  pendImport(third, 5);
  EXPECT_TRUE(third.importsSettled());
  // The importer does not own the character; its name leads on to the library's record, and the
  // third movie has to end up at that same record.
  EXPECT_EQ(third.findCharacter(30), library.findCharacter(1));
}

TEST_F(MovieDictionaryTest, MoviesImportingFromEachOtherDoNotRecurse) {
  Movie a(&context, &host), b(&context, &host);
  loadMovie(a, 8, tag(tagValue(TagCode::ImportNames), importBody({{20, "x"}})));
  loadMovie(b, 8, tag(tagValue(TagCode::ImportNames), importBody({{21, "y"}})));
  a.addExport("y", a.createCharacter(2));
  b.addExport("x", b.createCharacter(3));
  host.libraries[1] = &a;
  host.libraries[2] = &b;
  pendImport(a, 2);
  pendImport(b, 1);
  // Each waits for the other: an answer, not a stack overflow.
  EXPECT_FALSE(a.importsSettled());
  EXPECT_FALSE(b.importsSettled());
  EXPECT_EQ(a.pendingImportLevel, 2);
  // A lookup made while the import is still pending must return too, with null for a name nobody
  // exported.
  EXPECT_EQ(a.findExport("nothing"), nullptr);
}

TEST_F(MovieDictionaryTest, StageSizeAndVersionQueries) {
  Movie movie(&context, &host);
  std::int32_t w = -1, h = -1;
  EXPECT_FALSE(movie.stageSizePixels(&w, &h));
  HeaderSpec header;
  header.frame = {-200, 1000, 0, 399};
  MovieBuilder b(header);
  b.frame().end();
  Bytes file = b.build();
  movie.onDataArrived(file.data(), static_cast<std::int32_t>(file.size()));
  ASSERT_TRUE(movie.stageSizePixels(&w, &h));
  // Frame units are twentieths of a pixel and the result is cut, not rounded: (1000 + 200) / 20 is
  // 60, and 399 / 20 gives 19.
  EXPECT_EQ(w, 60);
  EXPECT_EQ(h, 19);
  movie.unload();
  EXPECT_EQ(movie.totalLength, -1);
  EXPECT_EQ(movie.framesLoaded, -1);
  EXPECT_EQ(movie.streamData(), nullptr);
  // Loading again after an unload works the same.
  movie.onDataArrived(file.data(), static_cast<std::int32_t>(file.size()));
  EXPECT_EQ(movie.framesLoaded, kAllFramesLoaded);
}

}  // namespace

namespace {

TEST_F(MovieDictionaryTest, HandlesOutliveTheirMovie) {
  auto* movie = new Movie(&context, &host);
  MovieHandle* a = movie->handle();
  // Both calls give the same object, but each counts as a holder and needs its own release.
  MovieHandle* b = movie->handle();
  ASSERT_EQ(a, b);
  EXPECT_EQ(a->movie, movie);
  delete movie;
  EXPECT_EQ(a->movie, nullptr);  // the holders learn the movie is gone
  a->release();
  b->release();
}

TEST_F(MovieDictionaryTest, PermissionAnswersFindGoneMovies) {
  host.permissionAnswersAtOnce = false;
  // Made with new so that it can be deleted in the middle of the test, while the permission
  // question is still open.
  auto* library = new Movie(&context, &host);
  Movie importer(&context, &host);
  loadMovie(*library, 8, {});
  library->addExport("Thing", library->createCharacter(1));
  loadMovie(importer, 8, tag(tagValue(TagCode::ImportNames), importBody({{20, "Thing"}})));
  host.libraries[2] = library;
  pendImport(importer, 2);
  EXPECT_FALSE(importer.importsSettled());
  MovieHandle* from = importer.handle();
  MovieHandle* to = library->handle();
  delete library;  // gone before the answer
  // The host's table holds a plain pointer to the library, which must go before anything looks it
  // up again.
  host.libraries.clear();
  // The answer travels by handle. The library's handle no longer leads to a movie, so even a
  // granted permission counts as a refusal and the importer is released from waiting.
  onImportPermission(from, to, true);
  EXPECT_EQ(importer.permissionPending, 0);
  EXPECT_EQ(importer.pendingImportLevel, -1);  // refused, settled
  EXPECT_EQ(importer.findCharacter(20), nullptr);
  from->release();
  to->release();
}

}  // namespace
