// Undoing what a run changed in the system root, as a failed installation
// is rolled back. While a journal is open (in this process, or in the one
// that started it: the folder is handed down in ZR_ROOT_JOURNAL), every
// writer of the root's files calls JournalBeforeChange with the host path
// it is about to create, replace, rename or delete. The first time a path
// is met, what is there is saved in the journal: a file (its bytes, by a
// second link where the file system allows, else a copy, and its mode), a
// folder (its mode), a symbolic link (its target), or nothing. Programs
// that a run starts and leaves running are noted too. JournalRollback ends
// those programs and puts every saved path back, the last saved first.
// Each entry is a record of its own that keeps every byte of its path (a
// name may hold a line break); an entry cut short or damaged is named by
// the rollback as a change it could not undo, and nothing of it is acted
// on.
//
// The journal's own folder is never saved, and nothing outside the root is
// kept: a path there that a writer names is noted as one the rollback
// cannot put back. Lock files are not the root's content and do not call
// in (a folder that a rollback would remove but that holds one stays).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zr::platform {

inline constexpr char kJournalVariable[] = "ZR_ROOT_JOURNAL";

// Opens a journal in `folder` (made new; it must not exist) for this
// process and the programs it starts. 0, or the Windows error.
uint32_t JournalOpen(const std::string& folder);
// Whether a journal is open here.
bool JournalActive();
// "ZR_ROOT_JOURNAL=<folder>" for the environment of a program this process
// starts and waits for, while this process has a journal open; else empty.
std::string JournalChildVariable();

// Saves what is at the host path unless it was saved already (a path
// outside the root is only noted). False when it could not be saved; the
// change should then not be made.
bool JournalBeforeChange(const std::string& hostPath);
// Notes a program started by the run that outlives its starter.
void JournalStarted(pid_t pid);

// Creates the folder and any missing folder above it, each one saved
// first. 0, or the Windows error.
uint32_t JournalCreateFolders(const std::string& hostPath);

// Ends the programs noted and puts back every saved path, newest first;
// then closes the journal. 0, or the first Windows error (every entry is
// still tried). *notRestored (may be null) receives one line for each
// change that is still there: the path, or the program, and why.
uint32_t JournalRollback(std::vector<std::string>* notRestored = nullptr);
// Forgets the journal (the run is kept) and removes its folder.
void JournalClose();

}  // namespace zr::platform
