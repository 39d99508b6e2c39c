#pragma once
// The commands a movie sends to the program around the player: a URL of the fixed prefix
// followed by one command word, with an argument text. The texts are shared by the core,
// which sends them, and the host, which carries them out.

// Compared ignoring ASCII case.
extern const char kHostCommandPrefix[];

enum class HostCommandWord { Close, FullScreen, Scaling, Run, Menu, Keys };
inline constexpr int kHostCommandWordCount = 6;
// By HostCommandWord.
extern const char* const kHostCommandWords[kHostCommandWordCount];

// The argument texts the core sends for a flag.
extern const char kHostTrueText[];
extern const char kHostFalseText[];

// The full command text of a word: the prefix and the word.
const char* hostCommandText(HostCommandWord word);
