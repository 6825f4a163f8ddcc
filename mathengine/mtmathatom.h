/*
 * Declares the tree that holds a formula: a list owns a sequence of atoms, and an atom may own
 * further lists as its scripts, numerator, radicand, inner list or table cells. Children are held
 * by shared_ptr, so a member-wise copy alone would share them with its source; cloneOf detaches
 * the scripts, and a class that adds lists has to detach those itself. Finalizing reaches the
 * inner lists through a virtual hook, finalizeInner. The type tag is stored apart from the C++
 * class: scriptsAllowed() reads the tag, while atomAs tests the class.
 */
#pragma once

#include <QString>

#include <initializer_list>
#include <optional>
#include <memory>
#include <vector>

namespace pellix::mathengine {

// The type of an atom. Values below Boundary may carry scripts; the gaps are deliberate.
enum class MTMathAtomType : quint64 {
    Ordinary = 1,
    Number = 2,
    Variable = 3,
    LargeOperator = 4,
    BinaryOperator = 5,
    UnaryOperator = 6,
    Relation = 7,
    Open = 8,
    Close = 9,
    Fraction = 10,
    Radical = 11,
    Punctuation = 12,
    Placeholder = 13,
    Inner = 14,
    Underline = 15,
    Overline = 16,
    Accent = 17,
    Stack = 18,
    Text = 19,
    Box = 20,
    OrdGroup = 21,
    // Scripts are ruled out from this value upwards: OrdGroup (21) passes the test in
    // scriptsAllowed(), while Space (201) and Table (1001) fail it. A new type must be numbered on
    // the side it belongs to.
    Boundary = 101,
    Space = 201,
    Style = 202,
    Color = 203,
    Colorbox = 204,
    Table = 1001,
};

// The numbers are unrelated to those of MTTextStyle: Bold is 2 here and 1 there, so one must not
// be cast to the other.
enum class MTFontStyle : quint64 {
    Default = 0,
    Roman = 1,
    Bold = 2,
    Caligraphic = 3,
    Typewriter = 4,
    Italic = 5,
    SansSerif = 6,
    Fraktur = 7,
    Blackboard = 8,
    BoldItalic = 9,
};

enum class MTLineStyle : quint32 {
    Display = 0,
    Text = 1,
    Script = 2,
    ScriptScript = 3,
    // Lies far from the four real styles and fits the 32-bit underlying type exactly. A table's
    // cellStyle starts with it.
    Inherit = 0xFFFFFFFF,
};

enum class MTTextStyle : quint64 { Roman = 0, Bold = 1, Italic = 2, SansSerif = 3, Typewriter = 4 };

enum class MTStrikeStyle : quint64 { None = 0, Rising = 1, Falling = 2, Cross = 3, Horizontal = 4 };

// Table columns: 0 left, 1 centre, 2 right.
enum class MTColumnAlignment : qint64 { Left = 0, Center = 1, Right = 2 };

// A fraction's numerator: unlike the table columns, 1 means left here.
enum class MTFractionAlignment : quint64 { Center = 0, Left = 1, Right = 2 };

enum class MTBoxHAlign : quint64 { RLap = 0, CLap = 1, LLap = 2 };

// Tells which content an MTMathStackConstruction carries: its glyph, its list or its rule
// thickness. Check it before reading one of them.
enum class MTMathStackConstructionKind : quint64 { Extensible = 0, MathList = 1, Rule = 2 };

// Returns the enum's own underlying type, so width and sign are kept; MTColumnAlignment, for one,
// is signed.
template <class E>
constexpr auto raw(E e) {
    return static_cast<std::underlying_type_t<E>>(e);
}

QString typeToText(MTMathAtomType type);

struct MTRange {
    quint64 location = 0;
    quint64 length = 0;
    bool operator==(const MTRange &) const = default;
};

// Lists hold atoms and atoms hold lists, so both names must be known before the pointer aliases
// and either class body.
class MTMathAtom;
class MTMathList;
using MTMathAtomPtr = std::shared_ptr<MTMathAtom>;
using MTMathListPtr = std::shared_ptr<MTMathList>;

// An ordered list of atoms. A list owns its atoms; Boundary atoms never enter one.
class MTMathList {
public:
    MTMathList() = default;
    static MTMathListPtr make() { return std::make_shared<MTMathList>(); }
    static MTMathListPtr mathListWithAtoms(std::initializer_list<MTMathAtomPtr> atoms);
    // Takes the atoms as they are, without the boundary check.
    static MTMathListPtr mathListWithAtomsArray(std::vector<MTMathAtomPtr> atoms);

    // A view of the vector itself, so adding or removing atoms while iterating over it invalidates
    // the iterators. Only the vector is const: the atoms behind the pointers can still be changed
    // through it.
    const std::vector<MTMathAtomPtr> &atoms() const { return m_atoms; }
    bool isAtomAllowed(const MTMathAtomPtr &atom) const;
    void addAtom(const MTMathAtomPtr &atom);
    void insertAtom(const MTMathAtomPtr &atom, qsizetype index);
    void append(const MTMathListPtr &list);
    void removeLastAtom();
    void removeAtomAtIndex(qsizetype index);
    void removeAtomsInRange(qsizetype location, qsizetype length);

    // Const, so the finalized list is the return value and this list keeps its own sequence of
    // atoms.
    MTMathListPtr finalized() const;
    MTMathListPtr copy() const;
    QString stringValue() const;
    QString description() const;

private:
    std::vector<MTMathAtomPtr> m_atoms;
};

// A deep copy, or none for none.
MTMathListPtr copyList(const MTMathListPtr &list);
// Callers must go on with the returned list; finalizeInner stores it over the old pointer for that
// reason.
MTMathListPtr finalizeList(const MTMathListPtr &list);

// One unit of TeX's math model.
class MTMathAtom {
public:
    MTMathAtom(MTMathAtomType type, const QString &value);  // initWithType:value:
    virtual ~MTMathAtom() = default;

    // The atom of the class the type calls for.
    static MTMathAtomPtr atomWithType(MTMathAtomType type, const QString &value);

    MTMathAtomType type() const { return m_type; }
    // Changes the tag only; the object keeps its C++ class. After this, atomAs<MTFraction> can
    // succeed on an atom whose type() is not Fraction.
    void setType(MTMathAtomType type) { m_type = type; }
    const QString &nucleus() const { return m_nucleus; }
    // MTTextAtom::setText goes through this call, so an override would see changes of text as
    // well.
    virtual void setNucleus(const QString &nucleus) { m_nucleus = nucleus; }
    const MTMathListPtr &superScript() const { return m_superScript; }
    const MTMathListPtr &subScript() const { return m_subScript; }
    void setSuperScript(const MTMathListPtr &list);
    void setSubScript(const MTMathListPtr &list);
    MTFontStyle fontStyle() const { return m_fontStyle; }
    void setFontStyle(MTFontStyle style) { m_fontStyle = style; }
    MTRange indexRange() const { return m_indexRange; }
    void setIndexRange(MTRange range) { m_indexRange = range; }
    const std::vector<MTMathAtomPtr> &fusedAtoms() const { return m_fusedAtoms; }

    bool scriptsAllowed() const { return raw(m_type) < raw(MTMathAtomType::Boundary); }
    void fuse(const MTMathAtomPtr &atom);

    // A subclass must override this, or its copies would be cut down to the parent class. The
    // override also has to deep-copy the lists which the subclass adds, because detachCopy is not
    // virtual and knows only the fields of this class.
    virtual MTMathAtomPtr copy() const;
    // A copy whose scripts and inner lists are finalized.
    MTMathAtomPtr finalized() const;
    virtual QString stringValue() const;
    QString description() const;
    // The atom's own LaTeX, without its scripts.
    virtual void appendLaTeXToString(QString &str) const;

protected:
    // Protected, so that outside code copies through copy(). Used alone, this constructor leaves
    // both atoms pointing to the same script lists.
    MTMathAtom(const MTMathAtom &) = default;
    // After a member-wise copy: deep scripts, no fused atoms.
    void detachCopy();
    // Hook for the lists a subclass adds. Empty here, because a plain atom has no lists besides
    // its scripts.
    virtual void finalizeInner() {}
    QString scriptsString() const;

    // Uses plain new because make_shared could not reach the protected copy constructors; this
    // function can, through the friend line in each concrete class. A new subclass needs the same
    // line. On return, lists declared in T itself are still shared with src.
    template <class T>
    static std::shared_ptr<T> cloneOf(const T &src) {
        std::shared_ptr<T> c(new T(src));
        c->detachCopy();
        return c;
    }

private:
    MTMathAtomType m_type;
    QString m_nucleus;
    MTMathListPtr m_superScript;
    MTMathListPtr m_subScript;
    MTFontStyle m_fontStyle = MTFontStyle::Default;
    MTRange m_indexRange;
    std::vector<MTMathAtomPtr> m_fusedAtoms;
};

class MTFraction : public MTMathAtom {
public:
    explicit MTFraction(bool hasRule = true);
    bool hasRule() const { return m_hasRule; }
    bool isContinuedFraction = false;
    MTMathListPtr numerator;
    MTMathListPtr denominator;
    // Optional, so that no delimiter stays distinct from an empty one.
    std::optional<QString> leftDelimiter;
    std::optional<QString> rightDelimiter;
    // One more than the matching MTLineStyle value, which frees 0 for no override: Script is 2
    // there and 3 here.
    quint64 styleOverride = 0;  // 0 none, 1 display, 2 text, 3 script, 4 script-script
    MTFractionAlignment numeratorAlignment = MTFractionAlignment::Center;

    MTMathAtomPtr copy() const override;
    QString stringValue() const override;
    void appendLaTeXToString(QString &str) const override;

protected:
    MTFraction(const MTFraction &) = default;
    void finalizeInner() override;
    friend class MTMathAtom;

private:
    // Set by the constructor and without a setter, so a fraction cannot gain or lose its rule
    // later.
    bool m_hasRule;
};

class MTRadical : public MTMathAtom {
public:
    MTRadical();
    MTMathListPtr radicand;
    // The factory's placeholderSquareRoot fills in the radicand only and leaves this one alone.
    MTMathListPtr degree;

    MTMathAtomPtr copy() const override;
    QString stringValue() const override;
    void appendLaTeXToString(QString &str) const override;

protected:
    MTRadical(const MTRadical &) = default;
    void finalizeInner() override;
    friend class MTMathAtom;
};

class MTLargeOperator : public MTMathAtom {
public:
    MTLargeOperator(const QString &value, bool limits);
    // Plays no part in the factory's reverse lookup, which knows a symbol by nucleus and type
    // alone.
    bool limits;

    MTMathAtomPtr copy() const override;
    void appendLaTeXToString(QString &str) const override;

protected:
    MTLargeOperator(const MTLargeOperator &) = default;
    friend class MTMathAtom;
};

// An atom with one inner list: the base of the accent, line, group, colour and box classes.
class MTInnerListAtom : public MTMathAtom {
public:
    MTMathListPtr innerList;

protected:
    // Protected, so this class can serve only as a base.
    MTInnerListAtom(MTMathAtomType type, const QString &value) : MTMathAtom(type, value) {}
    MTInnerListAtom(const MTInnerListAtom &) = default;
    // For use on a fresh clone, whose innerList still points to the source's list. Without this
    // step, editing the copy would change the source as well.
    void detachInner() { innerList = copyList(innerList); }
    // A subclass that overrides this for further lists still has to finalize innerList, for
    // instance by calling this version.
    void finalizeInner() override { innerList = finalizeList(innerList); }
};

// Keeps its delimiters beside the inner list and not in it, because Boundary atoms may not enter a
// list.
class MTInner : public MTInnerListAtom {
public:
    MTInner();
    const MTMathAtomPtr &leftBoundary() const { return m_leftBoundary; }
    const MTMathAtomPtr &rightBoundary() const { return m_rightBoundary; }
    void setLeftBoundary(const MTMathAtomPtr &atom);
    void setRightBoundary(const MTMathAtomPtr &atom);

    MTMathAtomPtr copy() const override;
    QString stringValue() const override;
    void appendLaTeXToString(QString &str) const override;

protected:
    MTInner(const MTInner &) = default;
    friend class MTMathAtom;

private:
    // Not part of innerList, so neither detachInner nor the inherited finalizeInner touches the
    // two boundaries.
    MTMathAtomPtr m_leftBoundary;
    MTMathAtomPtr m_rightBoundary;
};

class MTOverLine : public MTInnerListAtom {
public:
    MTOverLine();
    MTMathAtomPtr copy() const override;
    void appendLaTeXToString(QString &str) const override;

protected:
    MTOverLine(const MTOverLine &) = default;
    friend class MTMathAtom;
};

class MTUnderLine : public MTInnerListAtom {
public:
    MTUnderLine();
    MTMathAtomPtr copy() const override;
    void appendLaTeXToString(QString &str) const override;

protected:
    MTUnderLine(const MTUnderLine &) = default;
    friend class MTMathAtom;
};

class MTAccent : public MTInnerListAtom {
public:
    explicit MTAccent(const QString &value);
    MTMathAtomPtr copy() const override;
    void appendLaTeXToString(QString &str) const override;

protected:
    MTAccent(const MTAccent &) = default;
    friend class MTMathAtom;
};

class MTMathGroup : public MTInnerListAtom {
public:
    MTMathGroup();
    MTMathAtomPtr copy() const override;
    QString stringValue() const override;
    void appendLaTeXToString(QString &str) const override;

protected:
    MTMathGroup(const MTMathGroup &) = default;
    friend class MTMathAtom;
};

// A delimiter of one of the four fixed sizes ("big" to "Bigg").
class MTLargeDelimiter : public MTMathAtom {
public:
    MTLargeDelimiter(const QString &nucleus, MTMathAtomType mathClass, quint64 size);
    quint64 delimiterSize() const { return m_size; }

    MTMathAtomPtr copy() const override;
    void appendLaTeXToString(QString &str) const override;

protected:
    MTLargeDelimiter(const MTLargeDelimiter &) = default;
    friend class MTMathAtom;

private:
    // No setter, as with the width of MTMathSpace and the style of MTMathStyle: a different value
    // takes a new atom.
    quint64 m_size;
};

class MTMathSpace : public MTMathAtom {
public:
    explicit MTMathSpace(double space);
    double space() const { return m_space; }

    MTMathAtomPtr copy() const override;
    void appendLaTeXToString(QString &str) const override;

protected:
    MTMathSpace(const MTMathSpace &) = default;
    friend class MTMathAtom;

private:
    double m_space;
};

class MTMathStyle : public MTMathAtom {
public:
    explicit MTMathStyle(MTLineStyle style);
    MTLineStyle style() const { return m_style; }

    MTMathAtomPtr copy() const override;
    void appendLaTeXToString(QString &str) const override;

protected:
    MTMathStyle(const MTMathStyle &) = default;
    friend class MTMathAtom;

private:
    MTLineStyle m_style;
};

// Has the same fields as MTMathColorbox but no common base with a colour, so code that handles
// both must cast to each class in turn.
class MTMathColor : public MTInnerListAtom {
public:
    MTMathColor();
    QString colorString;

    MTMathAtomPtr copy() const override;
    QString stringValue() const override;
    void appendLaTeXToString(QString &str) const override;

protected:
    MTMathColor(const MTMathColor &) = default;
    friend class MTMathAtom;
};

class MTMathColorbox : public MTInnerListAtom {
public:
    MTMathColorbox();
    QString colorString;

    MTMathAtomPtr copy() const override;
    QString stringValue() const override;
    void appendLaTeXToString(QString &str) const override;

protected:
    MTMathColorbox(const MTMathColorbox &) = default;
    friend class MTMathAtom;
};

// Phantoms, struts, smashes, laps and strikes.
class MTMathBox : public MTInnerListAtom {
public:
    MTMathBox();
    // The four flags are independent, so any mix of kept dimensions and a drawn or hidden child
    // can be expressed.
    bool keepWidth = false;
    bool keepHeight = false;
    bool keepDepth = false;
    bool drawChild = false;
    MTBoxHAlign hAlign = MTBoxHAlign::RLap;
    MTStrikeStyle strikeStyle = MTStrikeStyle::None;

    QString latexCommand() const;
    MTMathAtomPtr copy() const override;
    QString stringValue() const override;
    void appendLaTeXToString(QString &str) const override;

protected:
    MTMathBox(const MTMathBox &) = default;
    friend class MTMathAtom;
};

class MTMathTable : public MTMathAtom {
public:
    explicit MTMathTable(std::optional<QString> environment = std::nullopt);
    // The factory changes this for the matrix kinds, smallmatrix, cases and array; its other
    // environments leave it at Inherit.
    MTLineStyle cellStyle = MTLineStyle::Inherit;
    // Indexed by column. The factory sets no entry for the matrix kinds, so read it through
    // getAlignmentForColumn and not by index.
    std::vector<MTColumnAlignment> alignments;
    // Addressed as cells[row][column]. Rows can differ in length, so check the size of a row
    // before indexing into it.
    std::vector<std::vector<MTMathListPtr>> cells;
    std::optional<QString> environment;
    double interColumnSpacing = 0;
    double interRowAdditionalSpacing = 0;
    // Counted by column edges, not columns: an array with 3 columns has 4 entries here.
    // horizontalLines likewise has one entry more than there are rows.
    std::vector<qint64> verticalLines;
    std::vector<qint64> horizontalLines;

    void setCell(const MTMathListPtr &list, qint64 row, qint64 column);
    void setAlignment(MTColumnAlignment alignment, qint64 column);
    MTColumnAlignment getAlignmentForColumn(qint64 column) const;
    qint64 numRows() const { return qint64(cells.size()); }
    qint64 numColumns() const;
    // The list written for one cell: without the spacing atom the factory put there.
    MTMathListPtr serializedCellAtRow(qint64 row, qint64 column) const;

    MTMathAtomPtr copy() const override;
    void appendLaTeXToString(QString &str) const override;

protected:
    MTMathTable(const MTMathTable &) = default;
    void finalizeInner() override;
    friend class MTMathAtom;
};

// What is drawn above or below a stack's base.
class MTMathStackConstruction;
using MTMathStackConstructionPtr = std::shared_ptr<MTMathStackConstruction>;

// Offers makers and getters but no setters, so one object can serve several stacks at once. The
// factory's command table relies on this.
class MTMathStackConstruction {
public:
    static MTMathStackConstructionPtr extensibleWithGlyph(const QString &glyph);
    static MTMathStackConstructionPtr mathListWithList(const MTMathListPtr &list);
    static MTMathStackConstructionPtr ruleWithThickness(double thickness);

    MTMathStackConstructionKind kind() const { return m_kind; }
    const QString &glyph() const { return m_glyph; }
    const MTMathListPtr &list() const { return m_list; }
    double ruleThickness() const { return m_ruleThickness; }
    MTMathStackConstructionPtr copy() const;

private:
    MTMathStackConstructionKind m_kind = MTMathStackConstructionKind::Extensible;
    QString m_glyph;
    MTMathListPtr m_list;
    double m_ruleThickness = 0;
};

class MTMathStack : public MTMathAtom {
public:
    MTMathStack();
    // Declared here and not inherited from MTInnerListAtom, so detachInner is not available; this
    // class's copy() and finalizeInner() have to deal with the list themselves.
    MTMathListPtr innerList;
    // Null when nothing is drawn on that side; the same holds for under.
    MTMathStackConstructionPtr over;
    MTMathStackConstructionPtr under;
    // Independent of type(). When a list stands above the base, the factory tells stackrel,
    // stackbin and overset apart by this value.
    MTMathAtomType displayClass = MTMathAtomType::Ordinary;

    MTMathAtomPtr copy() const override;
    void appendLaTeXToString(QString &str) const override;

protected:
    MTMathStack(const MTMathStack &) = default;
    void finalizeInner() override;
    friend class MTMathAtom;
};

class MTTextAtom : public MTMathAtom {
public:
    MTTextAtom(const QString &text, MTTextStyle style);
    // The text is kept in the nucleus, so text() and nucleus() return the same string.
    const QString &text() const { return nucleus(); }
    void setText(const QString &text) { setNucleus(text); }
    MTTextStyle textStyle = MTTextStyle::Roman;
    // The characters escaped with a backslash inside text.
    static const QString &latexEscapableCharacterSet();

    MTMathAtomPtr copy() const override;
    void appendLaTeXToString(QString &str) const override;

protected:
    MTTextAtom(const MTTextAtom &) = default;
    friend class MTMathAtom;
};

// The parser's record of the environment it is reading.
class MTEnvProperties {
public:
    // The name is fixed from here on, while the public fields can be filled in as reading goes on.
    explicit MTEnvProperties(std::optional<QString> name) : m_envName(std::move(name)) {}
    bool ended = false;
    const std::optional<QString> &envName() const { return m_envName; }
    std::optional<QString> argument;
    qint64 numRows = 0;
    std::vector<qint64> hLines;

private:
    std::optional<QString> m_envName;
};

// Convenience casts: none when the atom is not of that class.
template <class T>
std::shared_ptr<T> atomAs(const MTMathAtomPtr &atom) {
    // The result shares ownership with atom, and a null atom gives null.
    return std::dynamic_pointer_cast<T>(atom);
}

}  // namespace pellix::mathengine
