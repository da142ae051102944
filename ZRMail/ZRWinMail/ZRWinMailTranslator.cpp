// The console's French texts (see ZRWinMailTranslator.h), verbatim.
#include "ZRWinMailTranslator.h"

#include <cstring>

namespace {

struct Pair {
  const char* english;
  const char* french;
};

// Menu 128: the titles, then the items whose French text differs.
constexpr Pair kFrench[] = {
    {"&File", "&Fichier"},
    {"&Edit", "&Edition"},
    {"&View", "&Affichage"},
    {"Tools", "&Outils"},
    {"&Record", "&Enregistrements"},
    {"Languages", "&Langues"},
    {"&Help", "&?"},
    {"&Load\tCtrl+L", "&Ouvrir\tCtrl+L"},
    {"&Write\tCtrl+S", "&Enregister\tCtrl+S"},
    {"Color Settings", "&Couleurs"},
    {"E&xit", "&Quitter"},
    {"&Undo\tCtrl+Z", "&Annuler\tCtrl+Z"},
    {"Cu&t\tCtrl+X", "&Couper\tCtrl+X"},
    {"&Copy\tCtrl+C", "&Copier\tCtrl+C"},
    {"&Paste\tCtrl+V", "&Coller\tCtrl+V"},
    {"Who Is Search", "Recherche de Type &Whois"},
    {"Send Mails", "&Envoi de Messages"},
    {"Test", "&Test de Performances"},
    {"Pop3", "Avec &Pop3"},
    {"Imap4", "Avec &Imap4"},
    {"Smtp", "Avec &Smtp"},
    {"&Select All Records\tCtrl+A", "&Selection de tous les enregistrements\tCtrl+A"},
    {"UnSelect All Records\tCtrl+U", "Annuler la selection des enregistrements\tCtrl+U"},
    {"Add a Record thru Dialog\tCtrl+N", "Ajouter un enregistrement via une boîte de dialogue\tCtrl+N"},
    {"Edit a Record thru Dialog\tCtrl+E", "Editer un enregistrement via un boîte de dialogue\tCtrl+E"},
    {"&Add A Record\tShift+Insert", "&Ajouter un enregistrement\tShift+Insert"},
    {"&Delete A Record\tShift+Delete", "&Supprimer un enregistrement\tShift+Delete"},
    {"Create New &Pop3 User\tShift+Ctrl+P", "Créer un nouvel utilisateur Pop3\tShift+Ctrl+P"},
    {"Create New Smtp &Account\tShift+Ctrl+S", "Créer un nouvel utilisateur Smtp\tShift+Ctrl+S"},
    {"Create New Pop3 &Retriever\tShift+Ctrl+R", "Créer un nouveau collecteur de compte Pop3 externe\tShift+Ctrl+R"},
    {"English", "&Anglais"},
    {"French", "&Français"},
    {"&About ZRWinMail...", "&A Propos de ZRWinMail..."},
};

}  // namespace

ZRWinMailTranslator::ZRWinMailTranslator(QObject* parent) : QTranslator(parent) {}

QString ZRWinMailTranslator::French(const char* english) {
  if (!english) return QString();
  for (const Pair& pair : kFrench)
    if (strcmp(pair.english, english) == 0) return QString::fromUtf8(pair.french);
  return QString();
}

QString ZRWinMailTranslator::translate(const char* context, const char* sourceText, const char*, int) const {
  if (!context || strcmp(context, kContext) != 0) return QString();
  return French(sourceText);
}
