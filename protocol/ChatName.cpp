#include "ChatName.h"

#include "ChatCommand.h"
#include "HistoryLine.h"
#include "RelayLine.h"

#include <QList>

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
        usable = U_SUCCESS(status) && checker && allowed && folding;
        if (!usable)
            return;
        for (char16_t digit = u'0'; digit <= u'9'; ++digit)
            digitLooks += Skeleton(QString(QChar(digit)));
        for (const QStringView word : ServerWords)
            words.append(Skeleton(word.toString()));
    }
    ~Confusables() { uspoof_close(checker); }
    Confusables(const Confusables &) = delete;
    Confusables &operator=(const Confusables &) = delete;

    bool Usable() const { return usable; }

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

    QString Folded(const QString &text) const
    {
        UErrorCode status = U_ZERO_ERROR;
        const auto *source = reinterpret_cast<const UChar *>(text.utf16());
        const int32_t size = unorm2_normalize(folding, source, int32_t(text.size()), nullptr, 0, &status);
        if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
            return text.toCaseFolded();
        QString folded(size, Qt::Uninitialized);
        status = U_ZERO_ERROR;
        unorm2_normalize(folding, source, int32_t(text.size()), reinterpret_cast<UChar *>(folded.data()), size,
                         &status);
        return U_SUCCESS(status) ? folded : text.toCaseFolded();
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

    bool ServerWord(const QString &name) const
    {
        // Case first: the skeleton keeps it.
        const QString folded = Skeleton(name.toCaseFolded());
        for (const QString &word : words)
            if (folded == word)
                return true;
        return false;
    }

private:
    USpoofChecker *checker = nullptr;
    const icu::UnicodeSet *allowed = nullptr;
    const UNormalizer2 *folding = nullptr;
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
    if (unicode.ServerWord(name))
        return QStringLiteral("to ime koristi server");
    return QString();
}

QString ChatName::FoldedKey(const QString &name)
{
    const Confusables &unicode = confusables();
    if (!unicode.Usable())
        return name.toCaseFolded();
    return unicode.Skeleton(unicode.Folded(name));
}

QString ChatName::SkeletonKey(const QString &name)
{
    const Confusables &unicode = confusables();
    return unicode.Usable() ? unicode.Skeleton(name) : name;
}

QString ChatName::Taken(const QString &name)
{
    return QStringLiteral("ime „%1“ je zauzeto").arg(name);
}
