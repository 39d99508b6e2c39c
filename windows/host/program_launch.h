#pragma once
// Starting a program that a movie names from the folder of programs beside the player.

// The folder beside the player's program file that holds the programs a movie may start.
extern const char kProgramsFolderName[];

// Whether a movie's name may pick a program: ASCII letters, digits, '.' and '_' only, so that
// it can never leave the folder.
bool isPlainProgramName(const char* name);

// Starts the program name from the folder beside ownPath (the player's program file), with no
// arguments and the folder as its current directory; no shell sees the name. False, starting
// nothing, when the name is not plain, ownPath has no folder or the start fails. The started
// process is reaped when it ends.
bool startProgramBeside(const char* ownPath, const char* name);
