#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <array>
#include <functional>
#include <string>

#include "platform/exception.h"

namespace tremolynx {

// Why a new file could not be staged or put in place; the message says what failed.
class InstallError : public Exception {
 public:
  using Exception::Exception;
};

// Puts a downloaded release in place of a program and of the movie beside it, so that neither a
// file left in the program's folder nor a failure can make it install something else, or leave the
// folder without a program.
//
// Each new file is written to "<destination>.download", a file this installer creates itself
// (exclusively and without following a link: whatever was left at that name is removed first, a
// link itself and never what it points to) and keeps open. It is checked by reading it back from
// that same descriptor, so the file checked is the file that takes the destination's name; nothing
// is reopened by name in between. Install keeps the old program as "<program>.old" (a hard link,
// replacing an older backup), then renames each new file over its destination: a rename replaces
// in one step, so at every moment the program's name holds a whole program, the old or the new. A
// failure raises InstallError after putting back what had been replaced; staged files that were
// not installed are removed when the installer goes.
//
// Threads: one thread at a time; it blocks on the file system only.
class UpdateInstaller {
 public:
  enum class Part { kProgram, kMovie };
  // Reads the staged file from `descriptor` (at its start) and raises to refuse it.
  using Check = std::function<void(int descriptor)>;

  // The program at `program_path`; the movie is the one beside it (MovieBeside).
  explicit UpdateInstaller(const QString& program_path);
  ~UpdateInstaller();
  UpdateInstaller(const UpdateInstaller&) = delete;
  UpdateInstaller& operator=(const UpdateInstaller&) = delete;

  // Where `part` is installed.
  QString Destination(Part part) const;

  // Writes `content` into a new staged file for `part`, has `check` read it back, and only then
  // gives it the part's permissions (the program's are executable). On any failure the staged
  // file is removed and InstallError, or whatever `check` raised, goes to the caller.
  void Stage(Part part, const QByteArray& content, const Check& check);

  // Puts both staged parts in place, the program first. On failure the old program is put back
  // and the movie is left as it was, then InstallError is raised.
  void Install();

 private:
  struct Staged {
    int descriptor = -1;
    bool installed = false;
  };

  // The folder, opened once: every name below is looked up in it, whatever its path does later.
  int Folder();
  std::string Name(Part part) const;
  std::string StagedName(Part part) const;
  // Whether the staged name still holds the file written, and not something put there since.
  bool StillStaged(Part part);
  // Closes a staged file and removes it unless it was installed.
  void Discard(Part part);
  // Renames the backup over the program: the old program back in one step.
  void RestoreProgram();

  QString program_path_;
  std::string program_name_;
  std::string movie_name_;
  std::string backup_name_;
  int folder_ = -1;
  std::array<Staged, 2> staged_;
};

}  // namespace tremolynx
