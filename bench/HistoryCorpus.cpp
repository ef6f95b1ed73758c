/*
 * Produces the conversation line by line without storing it. Line seeds a generator from the
 * sequence number alone, so lines can be asked for in any order and their names, kinds and texts
 * repeat. The times do not repeat between runs, because the constructor counts them back from the
 * current clock. Names and ordinary words go through Zipf, which reads the table of weights the
 * constructor fills. Every draw moves the generator on, so adding, removing or reordering a draw,
 * or editing a list, changes the texts that follow from it.
 */
#include "HistoryCorpus.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>

namespace {

constexpr qint64 kYearMs = 365LL * 24 * 3600 * 1000;

// The lists are split at spaces, so each source line of a list needs its trailing space, or its
// last word would join the first word of the next.
QStringList Split(const char* words) {
  return QString::fromUtf8(words).split(u' ', Qt::SkipEmptyParts);
}

}  // namespace

// The position in the list is the rank Zipf draws by, so "the" is said most. The length of this
// list also sets the size of the weight table, so no other list drawn through Zipf may be longer.
const QStringList& THistoryCorpus::EnglishWords() {
  static const QStringList words = Split(
      "the to and a of is in it you that for on with this be are have not but was we can "
      "what so at do if just my all as or me there they about will from an get one out like "
      "up your when know would how no time think more good now should then any some see "
      "has here people also go make which because new been way work only did could want "
      "right yes thanks need use still even back first well day really over try much sure "
      "build test server log room host page name line file search history message chat "
      "version error issue fix change update release code branch merge review commit patch "
      "network socket port address client member channel link browser window screen key "
      "password account disk memory thread queue timer event signal option setting default "
      "today tomorrow yesterday morning evening night week weekend monday friday lunch coffee "
      "tea dinner meeting call mail phone office home train bus rain snow sun weather cold "
      "warm question answer problem idea plan reason result figure number table list value "
      "anyone everyone someone nothing something thing place point part case fact group "
      "kelvane sqlite wal fts5 tokenizer trigram unicode diacritic latency median percentile "
      "benchmark throughput kernel namespace tmpfs chattr immutable checkpoint migration "
      "retention backup restore journal systemd service unit credential certificate "
      "handshake websocket origin sandbox chromium driver selenium puppeteer webdriver "
      "café naïve résumé façade coöperate jalapeño piñata über crème brûlée déjà vu "
      "aardvark zephyr quixotic labyrinth obsidian marmalade kaleidoscope juxtapose "
      "serendipity ephemeral ubiquitous melancholy nebula quasar zeitgeist");
  return words;
}

const QStringList& THistoryCorpus::JapaneseWords() {
  static const QStringList words = Split(
      "今日 天気 会議 時間 明日 問題 仕事 資料 確認 予定 連絡 電話 東京 大阪 京都 昨日 "
      "質問 答え 変更 担当 開発 設計 試験 履歴 検索 部屋 名前 写真 動画 音楽 映画 料理 "
      "週末 休み 旅行 電車 遅延 雨 晴れ 雪 桜 駅 会社 先生 学校 友達 家族 誕生日 "
      "サーバー ログ テスト ファイル パスワード ブラウザ ネットワーク ラーメン コーヒー "
      "お茶 ビール 北海道 沖縄 新幹線 飛行機 空港 病院 銀行 郵便局 図書館 公園 "
      "朝ご飯 昼ご飯 晩ご飯 宿題 試合 野球 相撲 将棋 囲碁 俳句 紅葉 花火 祭り "
      "醤油 味噌 豆腐 納豆 寿司 天ぷら 蕎麦 饂飩 鰻 蛸焼き 餃子 焼肉 お好み焼き");
  return words;
}

// English puts one of these into about one text in 10,000. With 62 % of the lines in English, a
// million lines hold about 62 of them, roughly three for each of the 20 words.
const QStringList& THistoryCorpus::RareEnglishWords() {
  static const QStringList words = Split(
      "zyzzyva quokka axolotl pangolin narwhal okapi capybara wombat tardigrade sassafras "
      "gazpacho kumquat rutabaga jicama borscht pumpernickel xylograph quincunx zugzwang "
      "syzygy");
  return words;
}

// Japanese makes up 26 % of the lines, so a million lines hold about 26 of these, one or two for
// each word.
const QStringList& THistoryCorpus::RareJapaneseWords() {
  static const QStringList words = Split(
      "薔薇 檸檬 蒟蒻 鬱蒼 麒麟 鳳凰 蜃気楼 万華鏡 金平糖 向日葵 紫陽花 蒲公英 "
      "秋刀魚 海月 土竜 蝸牛 蜻蛉 翡翠 瑠璃 琥珀");
  return words;
}

const QStringList& THistoryCorpus::ChineseWords() {
  static const QStringList words = Split(
      "你好 今天 天气 我们 他们 工作 时间 问题 会议 北京 上海 明天 谢谢 欢迎 朋友 "
      "学习 中文 电脑 手机 服务器 日志 搜索 历史 房间 名字 照片 音乐 电影 周末 旅行 "
      "火车 下雨 晴天 咖啡 茶 饺子 面条 米饭 公司 老师 学校 家人 生日 长城 故宫");
  return words;
}

// Also drawn by rank: with 30 names the first one speaks about a quarter of the lines.
const QStringList& THistoryCorpus::Names() {
  static const QStringList names = Split(
      "alice bob carol dave erin frank grace heidi ivan judy mallory niaj olivia peggy "
      "rupert sybil trent victor walter xena yuki haruto sakura ren aoi 太郎 花子 小明 "
      "李华 zoë");
  return names;
}

// A million lines come to lie 31,536 ms apart. The inner max avoids a division by zero for an
// empty corpus, the outer one keeps at least 1 ms between lines when there are more lines than
// milliseconds in the year.
THistoryCorpus::THistoryCorpus(quint64 lines)
    : lines_(lines),
      firstUtcMs_(QDateTime::currentMSecsSinceEpoch() - kYearMs),
      spacingMs_(std::max<qint64>(1, kYearMs / qint64(std::max<quint64>(lines, 1)))) {
  const size_t largest = size_t(EnglishWords().size());
  double sum = 0;
  // The running sums are 1, 1.5, 1.833 and so on; they must rise for the binary search in Zipf.
  for (size_t rank = 1; rank <= largest; ++rank) {
    sum += 1.0 / double(rank);
    zipf_.push_back(sum);
  }
}

qint64 THistoryCorpus::UtcMsOf(quint64 seq) const {
  return firstUtcMs_ + qint64(seq) * spacingMs_;
}

// Picks a point below the sum of the first `count` weights and returns the rank whose stretch
// holds it. With a count of 3 the top is 1.833, and a pick of 1.2 falls between 1 and 1.5, which
// gives index 1. The count must be at least 1 and at most the size of the table.
size_t THistoryCorpus::Zipf(std::mt19937_64& random, size_t count) const {
  const double top = zipf_[std::min(count, zipf_.size()) - 1];
  const double pick = std::uniform_real_distribution<double>(0, top)(random);
  return size_t(std::lower_bound(zipf_.begin(), zipf_.begin() + count, pick) - zipf_.begin());
}

QString THistoryCorpus::English(std::mt19937_64& random) const {
  const QStringList& words = EnglishWords();
  // From 3 to 14 words.
  const int count = 3 + int(random() % 12);
  QStringList said;
  for (int i = 0; i < count; ++i) said << words[qsizetype(Zipf(random, size_t(words.size())))];
  // The rare word is added to the others, at any place but the end.
  if (random() % 10000 == 0) {
    said.insert(qsizetype(random() % quint64(said.size())),
                RareEnglishWords()[qsizetype(random() % quint64(RareEnglishWords().size()))]);
  }
  QString text = said.join(u' ');
  text[0] = text[0].toUpper();
  return text + (random() % 4 == 0 ? u'?' : u'.');
}

// Chains 2 to 6 words, each followed by a particle, and closes with an ending. A rare word
// replaces one of the words here, where English adds it; -1 matches no position and means none.
QString THistoryCorpus::Japanese(std::mt19937_64& random) const {
  static const QStringList particles = Split("は が を に で と も の から まで");
  static const QStringList endings = Split("です。 ます。 でした。 ました。 ですね。 かな？ よ！");
  const QStringList& words = JapaneseWords();
  const int count = 2 + int(random() % 5);
  QString text;
  const int rare = random() % 10000 == 0 ? int(random() % quint64(count)) : -1;
  for (int i = 0; i < count; ++i) {
    text += i == rare
                ? RareJapaneseWords()[qsizetype(random() % quint64(RareJapaneseWords().size()))]
                : words[qsizetype(Zipf(random, size_t(words.size())))];
    text += particles[qsizetype(random() % quint64(particles.size()))];
  }
  return text + endings[qsizetype(random() % quint64(endings.size()))];
}

QString THistoryCorpus::Chinese(std::mt19937_64& random) const {
  const QStringList& words = ChineseWords();
  const int count = 2 + int(random() % 6);
  QString text;
  for (int i = 0; i < count; ++i) text += words[qsizetype(Zipf(random, size_t(words.size())))];
  return text + QStringLiteral("。");
}

THistoryLine THistoryCorpus::Line(quint64 seq) {
  // Multiplying by an odd number modulo 2^64 maps different sequence numbers to different seeds.
  std::mt19937_64 random(seq * 0x9E3779B97F4A7C15ULL);
  THistoryLine line;
  line.seq = seq;
  line.utcMs = UtcMsOf(seq);
  line.name = Names()[qsizetype(Zipf(random, size_t(Names().size())))];
  // Source 0 gets 70 % of the lines, 1 and 2 about 15 % each.
  line.source = THistorySource(random() % 10 < 7 ? 0 : (random() % 2 ? 1 : 2));
  // Of 100 lines about 2 are arrivals, 2 departures, 2 actions, 60 English, 26 Japanese and 8
  // Chinese. Arrivals and departures get no text, and the last three groups keep the line's
  // default kind.
  const quint64 kind = random() % 100;
  if (kind < 2) {
    line.kind = THistoryKind::Arrival;
  } else if (kind < 4) {
    line.kind = THistoryKind::Departure;
  } else if (kind < 6) {
    line.kind = THistoryKind::Action;
    line.text = English(random);
  } else if (kind < 66) {
    line.text = English(random);
  } else if (kind < 92) {
    line.text = Japanese(random);
  } else {
    line.text = Chinese(random);
  }
  return line;
}
