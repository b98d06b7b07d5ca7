#include "protocol/ChatName.h"

#include "protocol/ChatCommand.h"
#include "protocol/HistoryLine.h"
#include "protocol/RelayLine.h"

#include <QList>

#include <algorithm>
#include <iterator>

#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unorm2.h>
#include <unicode/uspoof.h>


namespace {

// Besides what Unicode recommends for identifiers. Never ':', which ends
// the number in front of a relayed line.
constexpr char32_t Punctuation[] = {U' ', U'.', U',', U'-', U'_', U'\'', U'\u2019', U'(', U')'};

// The words the server's notices and history lines start with.
constexpr QStringView ServerWords[] = {RelayLine::ConnectedWord, RelayLine::DisconnectedWord, RelayLine::NamedWord,
                                       RelayLine::PresentWord,   RelayLine::ErrorWord,        HistoryLine::KeptWord,
                                       HistoryLine::EndWord,    RelayLine::PrivateWord};

// Serbian Cyrillic in Latin letters, small (the text is case-folded first)
// and without diacritics (they are taken off after): "грешка" is "greska"
// as "greška" is, and "кonekcija" with a Cyrillic к is "konekcija".
struct Latin
{
    char16_t Cyrillic;
    char Latin[3];
};
constexpr Latin Transliteration[] = {
    {u'а', "a"}, {u'б', "b"}, {u'в', "v"}, {u'г', "g"},  {u'д', "d"}, {u'ђ', "d"},  {u'е', "e"}, {u'ж', "z"},
    {u'з', "z"}, {u'и', "i"}, {u'ј', "j"}, {u'к', "k"},  {u'л', "l"}, {u'љ', "lj"}, {u'м', "m"}, {u'н', "n"},
    {u'њ', "nj"}, {u'о', "o"}, {u'п', "p"}, {u'р', "r"}, {u'с', "s"}, {u'т', "t"},  {u'ћ', "c"}, {u'у', "u"},
    {u'ф', "f"}, {u'х', "h"}, {u'ц', "c"}, {u'ч', "c"},  {u'џ', "dz"}, {u'ш', "s"}, {u'ѕ', "dz"}, {u'і', "i"},
};

// ICU's data on identifiers (the characters recommended for them) and on
// confusables (two texts that look alike have the same skeleton).
class Confusables
{
public:
    Confusables()
    {
        UErrorCode status = U_ZERO_ERROR;
        checker = uspoof_open(&status);
        allowed = uspoof_getRecommendedUnicodeSet(&status);
        folding = unorm2_getNFKCCasefoldInstance(&status);
        decomposing = unorm2_getNFDInstance(&status);
        usable = U_SUCCESS(status) && checker && allowed && folding && decomposing;
        if (!usable)
            return;
        for (char16_t digit = u'0'; digit <= u'9'; ++digit)
            digitLooks += Skeleton(QString(QChar(digit)));
        for (const QStringView word : ServerWords)
            words.append(Loose(word.toString()));
    }
    ~Confusables() { uspoof_close(checker); }
    Confusables(const Confusables &) = delete;
    Confusables &operator=(const Confusables &) = delete;

    bool Usable() const { return usable; }
    QString Unmarked(const QString &text) const { return unmarked(text); }

    bool Allowed(char32_t c) const
    {
        for (const char32_t p : Punctuation)
            if (c == p)
                return true;
        return allowed->contains(UChar32(c));
    }

    QString Skeleton(const QString &text) const
    {
        UErrorCode status = U_ZERO_ERROR;
        const auto *source = reinterpret_cast<const UChar *>(text.utf16());
        const int32_t size = uspoof_getSkeleton(checker, 0, source, int32_t(text.size()), nullptr, 0, &status);
        if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
            return text;
        QString skeleton(size, Qt::Uninitialized);
        status = U_ZERO_ERROR;
        uspoof_getSkeleton(checker, 0, source, int32_t(text.size()), reinterpret_cast<UChar *>(skeleton.data()),
                           size, &status);
        return U_SUCCESS(status) ? skeleton : text;
    }

    QString Folded(const QString &text) const { return Normalized(folding, text, text.toCaseFolded()); }

    // What a name looks like to a reader who does not look closely: folded,
    // in Latin letters, without its marks and diacritics, as its skeleton
    // ("Ána", "Anȧ", "ANA" and "Ана" are all "ana").
    QString Loose(const QString &text) const
    {
        QString latin;
        const QString bare = unmarked(Normalized(decomposing, Folded(text), text));
        latin.reserve(bare.size());
        for (const QChar c : bare) {
            const auto found = std::find_if(std::begin(Transliteration), std::end(Transliteration),
                                            [c](const Latin &l) { return l.Cyrillic == c.unicode(); });
            if (found == std::end(Transliteration))
                latin += c;
            else
                latin += QLatin1StringView(found->Latin);
        }
        // The skeleton decomposes what it maps to (đ is d with a stroke).
        return unmarked(Skeleton(latin));
    }

    // Digits of any script (the skeleton of some is a letter: Devanagari
    // zero's is o), and whatever looks like digits (l for 1, O for 0).
    bool LooksLikeNumber(const QString &name) const
    {
        bool digits = true;
        for (const uint c : name.toUcs4())
            digits = digits && u_isdigit(UChar32(c));
        if (digits)
            return true;
        const QString skeleton = Skeleton(name);
        for (const uint c : skeleton.toUcs4())
            if (!u_isdigit(UChar32(c)) && !digitLooks.contains(QChar::fromUcs4(char32_t(c))))
                return false;
        return true;
    }

    // In any case or script, with or without diacritics.
    bool ServerWord(const QString &name) const { return words.contains(Loose(name)); }

private:
    QString Normalized(const UNormalizer2 *form, const QString &text, const QString &failed) const
    {
        UErrorCode status = U_ZERO_ERROR;
        const auto *source = reinterpret_cast<const UChar *>(text.utf16());
        const int32_t size = unorm2_normalize(form, source, int32_t(text.size()), nullptr, 0, &status);
        if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
            return failed;
        QString normalized(size, Qt::Uninitialized);
        status = U_ZERO_ERROR;
        unorm2_normalize(form, source, int32_t(text.size()), reinterpret_cast<UChar *>(normalized.data()), size,
                         &status);
        return U_SUCCESS(status) ? normalized : failed;
    }

    static QString unmarked(const QString &text)
    {
        QString out;
        out.reserve(text.size());
        for (const uint u : text.toUcs4()) {
            const char32_t c = char32_t(u);
            if ((U_GET_GC_MASK(UChar32(c)) & (U_GC_MN_MASK | U_GC_ME_MASK)) == 0)
                out += QString::fromUcs4(&c, 1);
        }
        return out;
    }

    USpoofChecker *checker = nullptr;
    const icu::UnicodeSet *allowed = nullptr;
    const UNormalizer2 *folding = nullptr;
    const UNormalizer2 *decomposing = nullptr;
    bool usable = false;
    QString digitLooks;
    QList<QString> words;
};

const Confusables &confusables()
{
    static const Confusables data;
    return data;
}

bool Mark(char32_t c)
{
    return (U_GET_GC_MASK(UChar32(c)) & (U_GC_MN_MASK | U_GC_ME_MASK)) != 0;
}

}

QString ChatName::Check(QString &name)
{
    name = name.trimmed();
    if (name.isEmpty())
        return QStringLiteral("ime je prazno (primer: %1)").arg(ChatCommand::Rename(QStringLiteral("Ana")));
    const QList<uint> characters = name.toUcs4();
    if (characters.size() > MaxLength)
        return QStringLiteral("ime je duže od %1 znaka").arg(MaxLength);
    const Confusables &unicode = confusables();
    if (!unicode.Usable())
        return QStringLiteral("imena trenutno ne mogu da se provere");
    // The marks on the character before; -1 before the first one.
    int marks = -1;
    for (const uint u : characters) {
        const char32_t c = char32_t(u);
        if (c == U':')
            return QStringLiteral("ime ne sme da sadrži dvotačku");
        // Controls, invisible and unassigned characters, noncharacters,
        // look-alikes of digits and letters (fullwidth, mathematical) and
        // the fillers that show nothing are none of these.
        if (!unicode.Allowed(c))
            return QStringLiteral("znak U+%1 nije dozvoljen u imenu (dozvoljena su slova, cifre, razmak i . , - _ ' ’ ( ))")
                .arg(QString::number(uint(c), 16).toUpper().rightJustified(4, u'0'));
        if (!Mark(c)) {
            marks = 0;
            continue;
        }
        if (marks < 0)
            return QStringLiteral("ime ne sme da počne dijakritičkim znakom");
        if (++marks > MaxMarks)
            return QStringLiteral("ime ima više od %1 dijakritička znaka na jednom slovu").arg(MaxMarks);
    }
    // Nor may a name pass for a connection number or a server notice.
    if (unicode.LooksLikeNumber(name))
        return QStringLiteral("ime ne sme da bude broj, ni da liči na broj");
    // Nor hold what reads as the log's "N (Name)": a number as a word of
    // its own ("12 (Ana)", "1 1"), brackets out of their order ("Ana) (Marko").
    for (const QString &word : name.split(u' ', Qt::SkipEmptyParts)) {
        const bool digit = std::any_of(word.cbegin(), word.cend(), [](QChar c) { return c.isDigit(); });
        if (digit && unicode.LooksLikeNumber(word))
            return QStringLiteral("ime ne sme da ima broj kao zasebnu reč (može: „Ana (2)“)");
    }
    int open = 0;
    for (const QChar c : std::as_const(name)) {
        if (c == u'(' && ++open > 1)
            return QStringLiteral("zagrade u imenu ne smeju jedna u drugoj");
        if (c == u')' && --open < 0)
            return QStringLiteral("zagrada u imenu se zatvara pre nego što se otvori");
    }
    if (open != 0)
        return QStringLiteral("zagrada u imenu se ne zatvara");
    if (unicode.ServerWord(name))
        return QStringLiteral("to ime koristi server");
    return QString();
}

QString ChatName::FoldedKey(const QString &name)
{
    const Confusables &unicode = confusables();
    if (!unicode.Usable())
        return name.toCaseFolded();
    return unicode.Loose(name);
}

QString ChatName::SkeletonKey(const QString &name)
{
    const Confusables &unicode = confusables();
    return unicode.Usable() ? unicode.Unmarked(unicode.Skeleton(name)) : name;
}

QString ChatName::Taken(const QString &name)
{
    return QStringLiteral("ime „%1“ je zauzeto").arg(name);
}
