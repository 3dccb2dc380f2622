#include "host/program/instance_lock.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <memory>

namespace tremolynx {
namespace {

// flock(2) locks belong to an open file, so two locks in one process meet as two programs would.
TEST(InstanceLock, IsHeldByTheFirstTakerOfItsPathUntilItGoes) {
  QTemporaryDir folder;
  const QString path = folder.filePath("tremolynx-17393.lock");
  auto first = std::make_unique<InstanceLock>(path);
  EXPECT_FALSE(first->HeldByAnother());
  EXPECT_TRUE(InstanceLock(path).HeldByAnother());
  EXPECT_FALSE(InstanceLock(folder.filePath("tremolynx-17394.lock")).HeldByAnother());

  first.reset();
  // The file is still there, and unlocked it is no lock.
  EXPECT_TRUE(QFile::exists(path));
  const InstanceLock next(path);
  EXPECT_FALSE(next.HeldByAnother());
  EXPECT_TRUE(InstanceLock(path).HeldByAnother());
}

// Without a lock file the program still starts.
TEST(InstanceLock, ThatCannotBeMadeIsHeldByNobody) {
  QTemporaryDir folder;
  ASSERT_TRUE(QDir(folder.path()).mkdir("folder.lock"));
  for (const QString& path :
       {QString(), folder.filePath("missing/tremolynx-1.lock"), folder.filePath("folder.lock")}) {
    SCOPED_TRACE(path.toStdString());
    const InstanceLock lock(path);
    EXPECT_FALSE(lock.HeldByAnother());
    EXPECT_FALSE(InstanceLock(path).HeldByAnother());
  }
}

}  // namespace
}  // namespace tremolynx
