#include "host/update/update_installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "host/base/paths.h"

namespace tremolynx {

namespace {

// Beside each destination while it is written and checked.
const char kStagedSuffix[] = ".download";
const char kBackupExtension[] = ".old";

constexpr mode_t kProgramMode = 0755;
constexpr mode_t kMovieMode = 0644;

[[noreturn]] void Fail(const std::string& what, int error) {
  throw InstallError(what + ": " + std::strerror(error));
}

std::string FileName(const QString& path) {
  return QFile::encodeName(QFileInfo(path).fileName()).toStdString();
}

void WriteAll(int descriptor, const QByteArray& content) {
  const char* data = content.constData();
  qsizetype left = content.size();
  while (left > 0) {
    const ssize_t written = ::write(descriptor, data, static_cast<size_t>(left));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) Fail("the new file cannot be written", errno);
    data += written;
    left -= written;
  }
}

size_t Index(UpdateInstaller::Part part) {
  return part == UpdateInstaller::Part::kProgram ? 0 : 1;
}

}  // namespace

UpdateInstaller::UpdateInstaller(const QString& program_path)
    : program_path_(program_path),
      program_name_(FileName(program_path)),
      movie_name_(FileName(MovieBeside(program_path))),
      backup_name_(FileName(WithExtension(program_path, QString::fromLatin1(kBackupExtension)))) {
}

UpdateInstaller::~UpdateInstaller() {
  Discard(Part::kProgram);
  Discard(Part::kMovie);
  if (folder_ >= 0) ::close(folder_);
}

QString UpdateInstaller::Destination(Part part) const {
  return part == Part::kProgram ? program_path_ : MovieBeside(program_path_);
}

int UpdateInstaller::Folder() {
  if (folder_ >= 0) return folder_;
  const QString folder = QFileInfo(program_path_).absolutePath();
  folder_ = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0)
    Fail("the folder " + QFile::encodeName(folder).toStdString() + " cannot be opened", errno);
  return folder_;
}

std::string UpdateInstaller::Name(Part part) const {
  return part == Part::kProgram ? program_name_ : movie_name_;
}

std::string UpdateInstaller::StagedName(Part part) const {
  return Name(part) + kStagedSuffix;
}

void UpdateInstaller::Stage(Part part, const QByteArray& content, const Check& check) {
  const int folder = Folder();
  Discard(part);
  const std::string name = StagedName(part);
  // Whatever an earlier attempt or anybody else left at the name goes first; unlink removes a
  // link itself, never its target.
  if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT)
    Fail("the leftover " + name + " cannot be removed", errno);
  // Exclusive and without following a link: if anything took the name again meanwhile, this
  // fails instead of writing through it.
  const int descriptor =
      ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0) Fail(name + " cannot be created", errno);
  staged_[Index(part)] = Staged{descriptor, false};
  try {
    WriteAll(descriptor, content);
    if (::lseek(descriptor, 0, SEEK_SET) != 0) Fail(name + " cannot be read back", errno);
    check(descriptor);
    // Executable only once it is known to be ours.
    if (::fchmod(descriptor, part == Part::kProgram ? kProgramMode : kMovieMode) != 0)
      Fail(name + " cannot be given its permissions", errno);
    // On disk before it takes the destination's name, so that a crash cannot leave the name to
    // an empty file.
    if (::fsync(descriptor) != 0) Fail(name + " cannot be written to disk", errno);
  } catch (...) {
    Discard(part);
    throw;
  }
}

bool UpdateInstaller::StillStaged(Part part) {
  struct stat opened {};
  struct stat named {};
  const Staged& staged = staged_[Index(part)];
  return staged.descriptor >= 0 && ::fstat(staged.descriptor, &opened) == 0 &&
         ::fstatat(folder_, StagedName(part).c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

void UpdateInstaller::Discard(Part part) {
  Staged& staged = staged_[Index(part)];
  if (staged.descriptor < 0) return;
  // Only our own file: whatever has taken its name since is not ours to remove.
  if (!staged.installed && StillStaged(part)) ::unlinkat(folder_, StagedName(part).c_str(), 0);
  ::close(staged.descriptor);
  staged = Staged{};
}

void UpdateInstaller::Install() {
  for (const Part part : {Part::kProgram, Part::kMovie}) {
    if (staged_[Index(part)].descriptor < 0) throw InstallError(Name(part) + " is not staged");
    // The name is looked up once more by rename: it must still be the file that was checked.
    if (!StillStaged(part)) throw InstallError(StagedName(part) + " was replaced after its check");
  }
  const int folder = folder_;
  const std::string program_staged = StagedName(Part::kProgram);
  const std::string movie_staged = StagedName(Part::kMovie);

  // The old program gets a second name before the new one takes its first, so it is never without
  // one and can be put back in one step. link(2) does not replace, hence the older backup goes
  // first; a failure up to here has changed nothing the user needs.
  if (::unlinkat(folder, backup_name_.c_str(), 0) != 0 && errno != ENOENT)
    Fail("the older backup " + backup_name_ + " cannot be removed", errno);
  if (::linkat(folder, program_name_.c_str(), folder, backup_name_.c_str(), 0) != 0)
    Fail("the program cannot be kept as " + backup_name_, errno);

  if (::renameat(folder, program_staged.c_str(), folder, program_name_.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(folder, backup_name_.c_str(), 0);  // the program is untouched: no backup needed
    Fail("the new program cannot take the name " + program_name_, error);
  }
  staged_[Index(Part::kProgram)].installed = true;

  if (::renameat(folder, movie_staged.c_str(), folder, movie_name_.c_str()) != 0) {
    const int error = errno;
    RestoreProgram();
    Fail("the new movie cannot take the name " + movie_name_, error);
  }
  staged_[Index(Part::kMovie)].installed = true;
  // The renames themselves on disk; the new files are, already. Nothing to undo if this fails.
  ::fsync(folder);
}

void UpdateInstaller::RestoreProgram() {
  if (::renameat(folder_, backup_name_.c_str(), folder_, program_name_.c_str()) != 0)
    Fail("the old program cannot be put back from " + backup_name_, errno);
}

}  // namespace tremolynx
