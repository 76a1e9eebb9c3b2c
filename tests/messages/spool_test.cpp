// The spool of copies waiting for a database: every field kept, each store's
// copies apart, files of other programs left alone; and a writer whose
// database refuses for the whole run leaves its copies there for the next
// writer, which stores them first, each once.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <mutex>

#include "messages/spool.h"
#include "messages/store_writer.h"
#include "pg_test_cluster.h"
#include "store_support.h"

namespace brontel::msg {
namespace {

using namespace test;
namespace fs = std::filesystem;

TEST(Spool, EveryFieldIsKeptAndEachStoreTakesOnlyItsOwnCopies)
{
  TTempDir dir("spool");
  const std::string path = (dir.Dir / "sub" / "spool.sqlite").string();
  TMessage m = Received({"ZCZC OA12", "BUOY *NLIT", "NNNN"}, Day0);
  m.Text = "\x82\xa0 \x88\x9f*\nLINE";  // code page 932 bytes, not UTF-8
  m.Service = TService::Japanese;
  m.Gaps = {{3, 12, true}, {7, 1, false}};
  m.Confidence = {0.25f, 0.5f, 1.0f / 3.0f, 0.99f};
  m.Receiver = "harbour";
  m.Frequency = 4209.5;
  m.Offset = 12.3;
  m.End = Day0 + 61.25;
  m.Channel = "right";
  m.Decoder = "robust";
  m.Cer = 0.0123456789;

  std::string error;
  auto a = TSpool::Open(path, "postgresql://navtex:secret@central/brontel", error);
  auto b = TSpool::Open(path, "postgresql://navtex@elsewhere/brontel", error);
  ASSERT_TRUE(a && b) << error;
  int64_t first = 0, second = 0, other = 0;
  ASSERT_TRUE(a->Add(m, "k1", first, error)) << error;
  ASSERT_TRUE(b->Add(Received({"ZCZC KD02", "X", "NNNN"}), "k9", other, error)) << error;
  ASSERT_TRUE(a->Add(Received({"ZCZC OE77", "WIND", "NNNN"}), "k2", second, error)) << error;

  // The same store with its password written another way is the same store.
  auto again = TSpool::Open(path, "postgresql://navtex:other@central/brontel", error);
  ASSERT_TRUE(again) << error;
  std::vector<TSpooled> kept;
  int unreadable = -1;
  ASSERT_TRUE(again->Waiting(kept, unreadable, error)) << error;
  EXPECT_EQ(unreadable, 0);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].Id, first);
  EXPECT_EQ(kept[0].Key, "k1");
  EXPECT_EQ(kept[1].Key, "k2");
  const TMessage& r = kept[0].Copy;
  EXPECT_EQ(SpoolFields(r), SpoolFields(m));
  EXPECT_EQ(r.Text, m.Text);
  EXPECT_EQ(r.Gaps, m.Gaps);
  EXPECT_EQ(r.Confidence, m.Confidence);
  EXPECT_EQ(r.Frequency, m.Frequency);
  EXPECT_EQ(r.Cer, m.Cer);
  EXPECT_EQ(r.Station, 'O');
  EXPECT_EQ(r.Serial, 12);

  ASSERT_TRUE(again->Remove(first, error)) << error;
  ASSERT_TRUE(a->Waiting(kept, unreadable, error)) << error;
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].Key, "k2");
  ASSERT_TRUE(b->Waiting(kept, unreadable, error)) << error;
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].Key, "k9");

  // Files that are not a spool are refused and left as they are.
  const std::string store = (dir.Dir / "messages.sqlite").string();
  ASSERT_TRUE(TMessageStore::Open(store, TMessageStore::TMode::Create, error)) << error;
  std::ofstream(dir.Dir / "text.txt") << "not a database at all, just some text that is long enough";
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA user_version = 7", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  for (const std::string& file : {store, (dir.Dir / "text.txt").string(), path}) {
    SCOPED_TRACE(file);
    const std::string before = Bytes(file);
    error.clear();
    EXPECT_FALSE(TSpool::Open(file, "postgresql://x/y", error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(Bytes(file), before);
  }

  // A new spool whose journal cannot be made says why it cannot be written.
  const std::string blocked = (dir.Dir / "blocked.sqlite").string();
  fs::create_directory(blocked + "-journal");
  EXPECT_FALSE(TSpool::Open(blocked, "postgresql://x/y", error));
  EXPECT_EQ(error, "cannot write the spool " + blocked + ": unable to open database file");
}

TEST(Spool, CopiesKeptWhileTheDatabaseRefusedAreStoredFirstAndOnceByTheNextWriter)
{
  ASSERT_TRUE(TPgCluster::Shared().Ok()) << "no PostgreSQL cluster could be started";
  TShutOut role("spool_" + std::to_string(::getpid()));
  TTempDir dir("spool-writer");
  const std::string spool = (dir.Dir / "spool.sqlite").string();
  std::mutex m;
  std::vector<std::string> notices;
  TStoreWriterOptions o;
  o.SpoolPath = spool;
  o.Retry = {.BusyWait = 0.5, .FirstBackoff = 0.02, .MaxBackoff = 0.1, .NoticeEvery = 10.0, .DrainPatience = 60.0,
             .SpoolPatience = 0.5};
  o.OnNotice = [&](const std::string& text) {
    std::lock_guard lock(m);
    notices.push_back(text);
  };
  auto said = [&](const std::string& part) {
    std::lock_guard lock(m);
    for (const std::string& n : notices)
      if (n.find(part) != std::string::npos) return true;
    return false;
  };

  role.Allow(false);
  const std::vector<std::vector<std::string>> heard = {
      {"ZCZC OA31", "BUOY *NLIT", "NNNN"}, {"ZCZC KD02", "MAYDAY", "NNNN"}, {"ZCZC OA31", "BUOY UNLIT", "NNNN"}};
  {
    std::string error;
    auto w = TStoreWriter::Open(role.Uri, o, error);
    ASSERT_TRUE(w) << error;
    for (std::size_t i = 0; i < heard.size(); ++i) w->Submit(Received(heard[i], Day0 + 60.0 * i));
    const std::vector<TStoreOutcome> out = w->Drain();
    ASSERT_EQ(out.size(), heard.size());
    for (const TStoreOutcome& x : out) {
      EXPECT_FALSE(x.Stored);
      EXPECT_NE(x.Error.find("kept in the spool " + spool), std::string::npos) << x.Error;
    }
    EXPECT_EQ(w->Failures(), 0) << "kept safe is no failure";
    EXPECT_TRUE(said("3 copies kept in the spool " + spool + " for the next run")) << notices.back();
  }

  // A copy whose commit went through but whose spool entry stayed (the
  // receiver died in between): offered again, it is not stored twice.
  {
    std::string error;
    auto s = TSpool::Open(spool, role.Uri, error);
    std::vector<TSpooled> kept;
    int unreadable = 0;
    ASSERT_TRUE(s && s->Waiting(kept, unreadable, error)) << error;
    ASSERT_EQ(kept.size(), 3u);
    int64_t id = 0;
    ASSERT_TRUE(s->Add(kept[1].Copy, kept[1].Key, id, error)) << error;
  }

  role.Allow(true);
  std::string error;
  auto next = TStoreWriter::Open(role.Uri, o, error);
  ASSERT_TRUE(next) << error;
  EXPECT_TRUE(said("4 copies kept in the spool " + spool + " by an earlier run: stored first"));
  next->Submit(Received({"ZCZC OE77", "WIND NW 6", "NNNN"}, Day0 + 3600));
  const std::vector<TStoreOutcome> out = next->Drain();
  ASSERT_EQ(out.size(), 1u) << "outcomes only for this run's copies";
  EXPECT_TRUE(out[0].Stored) << out[0].Error;
  EXPECT_TRUE(said("4 copies kept by an earlier run: stored"));

  std::vector<TMessage> all;
  auto store = TMessageStore::Open(role.Uri, TMessageStore::TMode::Read, error);
  ASSERT_TRUE(store && store->List({}, all, error)) << error;
  std::string ids;
  for (const TMessage& x : all) ids += x.Id + "/" + std::to_string(x.Copies) + " ";
  EXPECT_EQ(ids, "OA31/2 KD02/1 OE77/1 ") << "in the order received, each copy once";
  EXPECT_EQ(all[0].Text, "BUOY UNLIT");
  std::vector<TSpooled> left;
  int unreadable = 0;
  auto s = TSpool::Open(spool, role.Uri, error);
  ASSERT_TRUE(s && s->Waiting(left, unreadable, error)) << error;
  EXPECT_TRUE(left.empty());
}

}  // namespace
}  // namespace brontel::msg
