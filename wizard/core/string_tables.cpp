/*
 * Holds the wizard's user-visible texts in five languages as constant tables that map a numeric id
 * to a text, and answers lookups by id. Each language pairs a window table with a console table in
 * one row of kTables, and English is the first row. table_of picks a language's row and falls back
 * to the English row, and find scans that row's window texts before its console lines. Strings
 * always reads English, LanguageStrings reads the language it was built with, and
 * strings_for_locale maps the leading letters of a locale name to one of five long-lived
 * LanguageStrings objects. table_ids and console_line_ids list a language's ids in table order,
 * and return nothing for a language without a table.
 */
#include "norvale/wizard/string_tables.h"

#include <cctype>
#include <span>

namespace nv::wizard {
namespace {

// One text of a table: its numeric id and a pointer to a string literal. Because literals have
// static storage, the tables own no memory and can be constexpr arrays that live for the whole
// program.
struct Entry {
  // Ids are unique within each shown table, and the console ids (2001 to 2006) never overlap the
  // window ids (101 to 1043). find returns the first match, so a repeated id would hide any later
  // text with the same id.
  uint32_t id;
  // Never null in the shown tables. find builds a std::string from this pointer, and that
  // construction needs a valid, non-null, zero-terminated string.
  const char* text;
};

// The window's texts, in id order. Ids and English texts are the product's and stay fixed.
constexpr Entry kEnglishTable[] = {
    {101, "&About Norvale Firmware Upgrade Wizard..."},
    {103, "Norvale Firmware Upgrade Wizard"},
    {104, "Are you sure you want to cancel?"},
    {106, "Scanning for connected armbands...please wait."},
    {108, "Scanning completed."},
    {113, " "},
    {119, "Contact Norvale Customer Service for assistance."},
    {120, "Click 'Next' to continue."},
    {121, "Scanning failed with error code %d."},
    {123, "The following screens will walk you through the installation of new firmware for your Norvale Armband."},
    {124, "The firmware upgrade was successful. Click 'Finish' to close this window."},
    {125, "If you are experiencing problems upgrading your Armband firmware, please contact Norvale Customer Service "
          "for assistance.\n\nContact information is available on our website."},
    {126, "Note: This process will erase any data on the Armband. Please retrieve any data you wish to save before "
          "proceeding."},
    {127, "No armbands were detected. Make sure your armband is connected to the USB cable and then try again."},
    {128, "More than 1 armband was detected. Disconnect all armbands except for the one to be upgraded, then try "
          "again."},
    {129, "One armband was detected. It will be upgraded to firmware version %s."},
    {130, "Firmware upgrade completed successfully."},
    {131, "The firmware upgrade was successful. Click 'Finish' to close this window.\n\nIf your armband was paired "
          "to a Bluetooth device then you will need to pair them again."},
    {134, "Done"},
    {135, "Clearing armband..."},
    {136, "Transferring firmware, please wait..."},
    {137, "Firmware upgrade in progress."},
    {138, "Firmware upgrade halted."},
    {139, "Rebooting armband..."},
    {140, "Setting armband clock..."},
    {1015, "Click 'Next' to upgrade this armband."},
    {1016, "An error occurred while loading firmware, error code = %d. Please contact Norvale Customer Service for "
           "assistance."},
    {1017, "Copyright (C) Norvale, Inc. All rights reserved."},
    {1019, "Norvale and the Norvale armband are trademarks of Norvale, Inc."},
    {1020, "< &Back"},
    {1021, "&Next >"},
    {1022, "Cancel"},
    {1023, "Finish"},
    {1024, "Version %s"},
    {1025, "Checking battery level..."},
    {1026, "The armband battery level is too low to perform a firmware upgrade. Please replace the battery with a "
           "fresh one and try again."},
    {1027, "An error occurred while communicating with the armband. Please contact Norvale Customer Service for "
           "assistance.\r\n(rc=%d,%d)"},
    {1028, "An error occurred while communicating with the armband.\r\nIt is possible that the battery is dead; "
           "replace the battery with a fresh one and try again.\r\nIf you continue to have problems, contact Norvale "
           "Customer Service for assistance."},
    {1029, "An error occurred while communicating with the armband.\r\nDisconnect the armband, wait 5 seconds, "
           "reconnect the armband and try again.\r\nIf you continue to have problems, contact Norvale Customer "
           "Service for assistance."},
    {1030, "Do not disturb the armband or USB cable while upgrade is in progress."},
    {1031, "The armband battery level is too low to perform a firmware upgrade. Leave it plugged in to charge for at "
           "least 30 minutes and then try again."},
    {1032, "Norvale, Inc."},
    {1033, "https://www.norvale.example/support"},
    {1034, "An error occurred while communicating with the armband.\r\nIt is possible that the battery is dead; leave "
           "the armband plugged in for at least 30 minutes to charge and then try again.\r\nIf you continue to have "
           "problems, contact Norvale Customer Service for assistance."},
    {1035, "Norvale\u00ae Firmware Upgrade Wizard"},
    {1036, "Preferences..."},
    {1040, "An earlier upgrade of this armband did not finish. The clock, messages, reminders and counters it read "
           "from the armband are kept on this computer.\r\n\r\nWrite them back to the armband? Otherwise the armband "
           "keeps what it holds now, and the kept settings are discarded."},
    {1041, "These settings were not written back to the armband: %s.\r\nThey are kept in %s, and the next upgrade of "
           "this armband offers to write them back."},
    {1042, "The settings kept from an earlier upgrade of this armband cannot be used: %s.\r\nThe upgrade stops before "
           "anything is changed. To upgrade with the settings the armband holds now, move the file %s away."},
    {1043, "The armband's settings could not be kept on this computer, so the upgrade stops before anything is "
           "changed.\r\n%s"},
};

// The console mode's own lines.
constexpr Entry kEnglishConsole[] = {
    {2001, "Upgrading the armband on COM%u (port type %d)"},
    {2002, "Settings of this armband from an earlier upgrade that did not finish are kept in %s."},
    {2003, "Run again with --resume to write them back to the armband, or move that file away to upgrade "
           "with the settings the armband holds now."},
    {2004, "The armband's settings are kept in %s; run again with --resume to write them back to the "
           "armband."},
    {2005, "The settings kept in %s by an earlier upgrade were written back to the armband."},
    {2006, "No earlier upgrade of this armband kept settings on this computer; the settings it held were used."},
};

// The translations keep every printf field of the English text in the same order, the
// maker's name and web address and the console's option names unchanged.
constexpr Entry kGermanTable[] = {
    {101, "&Info über den Norvale Firmware-Aktualisierungsassistenten..."},
    {103, "Norvale Firmware-Aktualisierungsassistent"},
    {104, "Möchten Sie wirklich abbrechen?"},
    {106, "Angeschlossene Armbänder werden gesucht...bitte warten."},
    {108, "Suche abgeschlossen."},
    {113, " "},
    {119, "Wenden Sie sich an den Norvale Kundendienst."},
    {120, "Klicken Sie auf 'Weiter', um fortzufahren."},
    {121, "Die Suche ist mit Fehlercode %d fehlgeschlagen."},
    {123, "Die folgenden Seiten führen Sie durch die Installation neuer Firmware für Ihr Norvale Armband."},
    {124, "Die Firmware wurde erfolgreich aktualisiert. Klicken Sie auf 'Fertig stellen', um dieses Fenster zu "
          "schließen."},
    {125, "Wenn beim Aktualisieren der Firmware Ihres Armbands Probleme auftreten, wenden Sie sich bitte an den "
          "Norvale Kundendienst.\n\nDie Kontaktdaten finden Sie auf unserer Website."},
    {126, "Hinweis: Dabei werden alle Daten auf dem Armband gelöscht. Bitte rufen Sie alle Daten, die Sie behalten "
          "möchten, vorher ab."},
    {127, "Es wurde kein Armband gefunden. Vergewissern Sie sich, dass Ihr Armband mit dem USB-Kabel verbunden ist, "
          "und versuchen Sie es erneut."},
    {128, "Es wurde mehr als 1 Armband gefunden. Trennen Sie alle Armbänder außer dem zu aktualisierenden und "
          "versuchen Sie es erneut."},
    {129, "Ein Armband wurde gefunden. Es wird auf die Firmware-Version %s aktualisiert."},
    {130, "Die Firmware-Aktualisierung wurde erfolgreich abgeschlossen."},
    {131, "Die Firmware wurde erfolgreich aktualisiert. Klicken Sie auf 'Fertig stellen', um dieses Fenster zu "
          "schließen.\n\nWenn Ihr Armband mit einem Bluetooth-Gerät gekoppelt war, müssen Sie beide erneut koppeln."},
    {134, "Fertig"},
    {135, "Armband wird geleert..."},
    {136, "Firmware wird übertragen, bitte warten..."},
    {137, "Firmware-Aktualisierung läuft."},
    {138, "Firmware-Aktualisierung abgebrochen."},
    {139, "Armband wird neu gestartet..."},
    {140, "Uhr des Armbands wird gestellt..."},
    {1015, "Klicken Sie auf 'Weiter', um dieses Armband zu aktualisieren."},
    {1016, "Beim Laden der Firmware ist ein Fehler aufgetreten, Fehlercode = %d. Bitte wenden Sie sich an den "
           "Norvale Kundendienst."},
    {1017, "Copyright (C) Norvale, Inc. Alle Rechte vorbehalten."},
    {1019, "Norvale und das Norvale Armband sind Marken der Norvale, Inc."},
    {1020, "< &Zurück"},
    {1021, "&Weiter >"},
    {1022, "Abbrechen"},
    {1023, "Fertig stellen"},
    {1024, "Version %s"},
    {1025, "Ladezustand des Akkus wird geprüft..."},
    {1026, "Der Akku des Armbands ist für eine Firmware-Aktualisierung zu schwach. Bitte ersetzen Sie den Akku "
           "durch einen neuen und versuchen Sie es erneut."},
    {1027, "Bei der Verbindung mit dem Armband ist ein Fehler aufgetreten. Bitte wenden Sie sich an den Norvale "
           "Kundendienst.\r\n(rc=%d,%d)"},
    {1028, "Bei der Verbindung mit dem Armband ist ein Fehler aufgetreten.\r\nMöglicherweise ist der Akku leer; "
           "ersetzen Sie ihn durch einen neuen und versuchen Sie es erneut.\r\nWenn die Probleme weiter bestehen, "
           "wenden Sie sich an den Norvale Kundendienst."},
    {1029, "Bei der Verbindung mit dem Armband ist ein Fehler aufgetreten.\r\nTrennen Sie das Armband, warten Sie 5 "
           "Sekunden, schließen Sie es wieder an und versuchen Sie es erneut.\r\nWenn die Probleme weiter bestehen, "
           "wenden Sie sich an den Norvale Kundendienst."},
    {1030, "Bewegen Sie das Armband und das USB-Kabel nicht, solange die Aktualisierung läuft."},
    {1031, "Der Akku des Armbands ist für eine Firmware-Aktualisierung zu schwach. Lassen Sie es mindestens 30 "
           "Minuten zum Laden angeschlossen und versuchen Sie es dann erneut."},
    {1032, "Norvale, Inc."},
    {1033, "https://www.norvale.example/support"},
    {1034, "Bei der Verbindung mit dem Armband ist ein Fehler aufgetreten.\r\nMöglicherweise ist der Akku leer; "
           "lassen Sie das Armband mindestens 30 Minuten zum Laden angeschlossen und versuchen Sie es dann "
           "erneut.\r\nWenn die Probleme weiter bestehen, wenden Sie sich an den Norvale Kundendienst."},
    {1035, "Norvale\u00ae Firmware-Aktualisierungsassistent"},
    {1036, "Einstellungen..."},
    {1040, "Eine frühere Aktualisierung dieses Armbands wurde nicht abgeschlossen. Die Uhrzeit, Nachrichten, "
           "Erinnerungen und Zähler, die sie vom Armband gelesen hat, sind auf diesem Computer "
           "gespeichert.\r\n\r\nSollen sie auf das Armband zurückgeschrieben werden? Andernfalls behält das Armband, "
           "was es jetzt enthält, und die gespeicherten Einstellungen werden verworfen."},
    {1041, "Diese Einstellungen wurden nicht auf das Armband zurückgeschrieben: %s.\r\nSie sind in %s gespeichert, und "
           "die nächste Aktualisierung dieses Armbands bietet an, sie zurückzuschreiben."},
    {1042, "Die von einer früheren Aktualisierung dieses Armbands gespeicherten Einstellungen können nicht verwendet "
           "werden: %s.\r\nDie Aktualisierung endet, bevor etwas verändert wird. Um mit den Einstellungen zu "
           "aktualisieren, die das Armband jetzt enthält, verschieben Sie die Datei %s an einen anderen Ort."},
    {1043, "Die Einstellungen des Armbands konnten auf diesem Computer nicht gespeichert werden; die Aktualisierung "
           "endet deshalb, bevor etwas verändert wird.\r\n%s"},
};

// German console lines, with the same ids 2001 to 2006 as English. 2001 keeps COM%u before %d
// because printf takes its arguments in order: swapping the two fields would print the port type
// as the COM number and read an unsigned value through %d.
constexpr Entry kGermanConsole[] = {
    {2001, "Das Armband an COM%u wird aktualisiert (Anschlusstyp %d)"},
    {2002, "Einstellungen dieses Armbands aus einer früheren, nicht abgeschlossenen Aktualisierung sind in %s gespeichert."},
    {2003, "Starten Sie erneut mit --resume, um sie auf das Armband zurückzuschreiben, oder verschieben Sie "
           "diese Datei an einen anderen Ort, um mit den Einstellungen zu aktualisieren, die das Armband jetzt enthält."},
    {2004, "Die Einstellungen des Armbands sind in %s gespeichert; starten Sie erneut mit --resume, um sie auf "
           "das Armband zurückzuschreiben."},
    {2005, "Die von einer früheren Aktualisierung in %s gespeicherten Einstellungen wurden auf das Armband "
           "zurückgeschrieben."},
    {2006, "Keine frühere Aktualisierung dieses Armbands hat Einstellungen auf diesem Computer gespeichert; es wurden die "
           "Einstellungen verwendet, die das Armband enthielt."},
};

constexpr Entry kFrenchTable[] = {
    {101, "À &propos de l'Assistant de mise à jour du micrologiciel Norvale..."},
    {103, "Assistant de mise à jour du micrologiciel Norvale"},
    {104, "Voulez-vous vraiment annuler ?"},
    {106, "Recherche des brassards connectés...veuillez patienter."},
    {108, "Recherche terminée."},
    {113, " "},
    {119, "Contactez le service client Norvale pour obtenir de l'aide."},
    {120, "Cliquez sur 'Suivant' pour continuer."},
    {121, "La recherche a échoué avec le code d'erreur %d."},
    {123, "Les écrans suivants vous guideront dans l'installation du nouveau micrologiciel de votre brassard "
          "Norvale."},
    {124, "La mise à jour du micrologiciel a réussi. Cliquez sur 'Terminer' pour fermer cette fenêtre."},
    {125, "Si vous rencontrez des problèmes lors de la mise à jour du micrologiciel de votre brassard, veuillez "
          "contacter le service client Norvale.\n\nLes coordonnées sont disponibles sur notre site web."},
    {126, "Remarque : cette opération effacera toutes les données du brassard. Veuillez récupérer les données que "
          "vous souhaitez conserver avant de continuer."},
    {127, "Aucun brassard n'a été détecté. Vérifiez que votre brassard est branché au câble USB, puis réessayez."},
    {128, "Plus d'un brassard a été détecté. Débranchez tous les brassards sauf celui à mettre à jour, puis "
          "réessayez."},
    {129, "Un brassard a été détecté. Il sera mis à jour vers la version de micrologiciel %s."},
    {130, "Mise à jour du micrologiciel terminée avec succès."},
    {131, "La mise à jour du micrologiciel a réussi. Cliquez sur 'Terminer' pour fermer cette fenêtre.\n\nSi votre "
          "brassard était associé à un appareil Bluetooth, vous devrez les associer de nouveau."},
    {134, "Terminé"},
    {135, "Effacement du brassard..."},
    {136, "Transfert du micrologiciel, veuillez patienter..."},
    {137, "Mise à jour du micrologiciel en cours."},
    {138, "Mise à jour du micrologiciel interrompue."},
    {139, "Redémarrage du brassard..."},
    {140, "Réglage de l'horloge du brassard..."},
    {1015, "Cliquez sur 'Suivant' pour mettre à jour ce brassard."},
    {1016, "Une erreur s'est produite lors du chargement du micrologiciel, code d'erreur = %d. Veuillez contacter le "
           "service client Norvale."},
    {1017, "Copyright (C) Norvale, Inc. Tous droits réservés."},
    {1019, "Norvale et le brassard Norvale sont des marques de Norvale, Inc."},
    {1020, "< &Précédent"},
    {1021, "&Suivant >"},
    {1022, "Annuler"},
    {1023, "Terminer"},
    {1024, "Version %s"},
    {1025, "Vérification du niveau de la batterie..."},
    {1026, "Le niveau de la batterie du brassard est trop faible pour une mise à jour du micrologiciel. Veuillez "
           "remplacer la batterie par une neuve et réessayer."},
    {1027, "Une erreur s'est produite lors de la communication avec le brassard. Veuillez contacter le service "
           "client Norvale.\r\n(rc=%d,%d)"},
    {1028, "Une erreur s'est produite lors de la communication avec le brassard.\r\nLa batterie est peut-être vide ; "
           "remplacez-la par une neuve et réessayez.\r\nSi les problèmes persistent, contactez le service client "
           "Norvale."},
    {1029, "Une erreur s'est produite lors de la communication avec le brassard.\r\nDébranchez le brassard, "
           "attendez 5 secondes, rebranchez-le et réessayez.\r\nSi les problèmes persistent, contactez le service "
           "client Norvale."},
    {1030, "Ne touchez ni au brassard ni au câble USB pendant la mise à jour."},
    {1031, "Le niveau de la batterie du brassard est trop faible pour une mise à jour du micrologiciel. Laissez-le "
           "branché au moins 30 minutes pour le recharger, puis réessayez."},
    {1032, "Norvale, Inc."},
    {1033, "https://www.norvale.example/support"},
    {1034, "Une erreur s'est produite lors de la communication avec le brassard.\r\nLa batterie est peut-être vide ; "
           "laissez le brassard branché au moins 30 minutes pour le recharger, puis réessayez.\r\nSi les problèmes "
           "persistent, contactez le service client Norvale."},
    {1035, "Assistant de mise à jour du micrologiciel Norvale\u00ae"},
    {1036, "Préférences..."},
    {1040, "Une mise à jour précédente de ce brassard ne s'est pas terminée. L'horloge, les messages, les rappels et "
           "les compteurs qu'elle a lus sur le brassard sont conservés sur cet ordinateur.\r\n\r\nFaut-il les réécrire "
           "sur le brassard ? Sinon, le brassard garde ce qu'il contient maintenant et les paramètres conservés sont "
           "abandonnés."},
    {1041, "Ces paramètres n'ont pas été réécrits sur le brassard : %s.\r\nIls sont conservés dans %s, et la prochaine "
           "mise à jour de ce brassard proposera de les réécrire."},
    {1042, "Les paramètres conservés d'une mise à jour précédente de ce brassard ne peuvent pas être utilisés : "
           "%s.\r\nLa mise à jour s'arrête avant toute modification. Pour mettre à jour avec les paramètres que le "
           "brassard contient maintenant, déplacez le fichier %s ailleurs."},
    {1043, "Les paramètres du brassard n'ont pas pu être conservés sur cet ordinateur ; la mise à jour s'arrête donc "
           "avant toute modification.\r\n%s"},
};

// French console lines. 2003 and 2006 take no printf field, and 2002, 2004 and 2005 take exactly
// one %s each. The caller passes the same arguments whatever the language, so each translation
// must keep exactly these counts and types.
constexpr Entry kFrenchConsole[] = {
    {2001, "Mise à jour du brassard sur COM%u (type de port %d)"},
    {2002, "Les paramètres de ce brassard issus d'une mise à jour précédente non terminée sont conservés dans %s."},
    {2003, "Relancez avec --resume pour les réécrire sur le brassard, ou déplacez ce fichier ailleurs pour "
           "mettre à jour avec les paramètres que le brassard contient maintenant."},
    {2004, "Les paramètres du brassard sont conservés dans %s ; relancez avec --resume pour les réécrire sur le "
           "brassard."},
    {2005, "Les paramètres conservés dans %s par une mise à jour précédente ont été réécrits sur le brassard."},
    {2006, "Aucune mise à jour précédente de ce brassard n'a conservé de paramètres sur cet ordinateur ; les paramètres "
           "qu'il contenait ont été utilisés."},
};

// Italian window texts. In 1041 and 1042 the two %s fields keep the English meaning and order: the
// first is the list of settings or the reason, and the second is where the settings are kept.
// Reordering them in a translation would print the file name where the reason belongs.
constexpr Entry kItalianTable[] = {
    {101, "&Informazioni sulla procedura guidata di aggiornamento firmware Norvale..."},
    {103, "Procedura guidata di aggiornamento firmware Norvale"},
    {104, "Annullare davvero?"},
    {106, "Ricerca dei bracciali collegati in corso...attendere."},
    {108, "Ricerca completata."},
    {113, " "},
    {119, "Contattare il servizio clienti Norvale per assistenza."},
    {120, "Fare clic su 'Avanti' per continuare."},
    {121, "Ricerca non riuscita con codice di errore %d."},
    {123, "Le schermate seguenti la guideranno nell'installazione del nuovo firmware del suo bracciale Norvale."},
    {124, "L'aggiornamento del firmware è riuscito. Fare clic su 'Fine' per chiudere questa finestra."},
    {125, "Se si riscontrano problemi nell'aggiornamento del firmware del bracciale, contattare il servizio clienti "
          "Norvale per assistenza.\n\nI recapiti sono disponibili sul nostro sito web."},
    {126, "Nota: questa procedura cancellerà tutti i dati presenti sul bracciale. Recuperare i dati che si desidera "
          "conservare prima di procedere."},
    {127, "Nessun bracciale rilevato. Verificare che il bracciale sia collegato al cavo USB e riprovare."},
    {128, "È stato rilevato più di 1 bracciale. Scollegare tutti i bracciali tranne quello da aggiornare e "
          "riprovare."},
    {129, "È stato rilevato un bracciale. Verrà aggiornato alla versione firmware %s."},
    {130, "Aggiornamento del firmware completato correttamente."},
    {131, "L'aggiornamento del firmware è riuscito. Fare clic su 'Fine' per chiudere questa finestra.\n\nSe il "
          "bracciale era associato a un dispositivo Bluetooth, sarà necessario associarli di nuovo."},
    {134, "Completato"},
    {135, "Cancellazione del bracciale..."},
    {136, "Trasferimento del firmware in corso, attendere..."},
    {137, "Aggiornamento del firmware in corso."},
    {138, "Aggiornamento del firmware interrotto."},
    {139, "Riavvio del bracciale..."},
    {140, "Impostazione dell'orologio del bracciale..."},
    {1015, "Fare clic su 'Avanti' per aggiornare questo bracciale."},
    {1016, "Si è verificato un errore durante il caricamento del firmware, codice di errore = %d. Contattare il "
           "servizio clienti Norvale per assistenza."},
    {1017, "Copyright (C) Norvale, Inc. Tutti i diritti riservati."},
    {1019, "Norvale e il bracciale Norvale sono marchi di Norvale, Inc."},
    {1020, "< &Indietro"},
    {1021, "&Avanti >"},
    {1022, "Annulla"},
    {1023, "Fine"},
    {1024, "Versione %s"},
    {1025, "Controllo del livello della batteria..."},
    {1026, "Il livello della batteria del bracciale è troppo basso per aggiornare il firmware. Sostituire la "
           "batteria con una nuova e riprovare."},
    {1027, "Si è verificato un errore durante la comunicazione con il bracciale. Contattare il servizio clienti "
           "Norvale per assistenza.\r\n(rc=%d,%d)"},
    {1028, "Si è verificato un errore durante la comunicazione con il bracciale.\r\nÈ possibile che la batteria sia "
           "scarica; sostituirla con una nuova e riprovare.\r\nSe i problemi persistono, contattare il servizio "
           "clienti Norvale."},
    {1029, "Si è verificato un errore durante la comunicazione con il bracciale.\r\nScollegare il bracciale, "
           "attendere 5 secondi, ricollegarlo e riprovare.\r\nSe i problemi persistono, contattare il servizio "
           "clienti Norvale."},
    {1030, "Non toccare il bracciale né il cavo USB durante l'aggiornamento."},
    {1031, "Il livello della batteria del bracciale è troppo basso per aggiornare il firmware. Lasciarlo collegato "
           "in carica per almeno 30 minuti e riprovare."},
    {1032, "Norvale, Inc."},
    {1033, "https://www.norvale.example/support"},
    {1034, "Si è verificato un errore durante la comunicazione con il bracciale.\r\nÈ possibile che la batteria sia "
           "scarica; lasciare il bracciale collegato in carica per almeno 30 minuti e riprovare.\r\nSe i problemi "
           "persistono, contattare il servizio clienti Norvale."},
    {1035, "Procedura guidata di aggiornamento firmware Norvale\u00ae"},
    {1036, "Preferenze..."},
    {1040, "Un aggiornamento precedente di questo bracciale non è terminato. L'orologio, i messaggi, i promemoria e i "
           "contatori letti dal bracciale sono conservati su questo computer.\r\n\r\nRiscriverli sul bracciale? "
           "Altrimenti il bracciale mantiene ciò che contiene ora e le impostazioni conservate vengono scartate."},
    {1041, "Queste impostazioni non sono state riscritte sul bracciale: %s.\r\nSono conservate in %s e il prossimo "
           "aggiornamento di questo bracciale proporrà di riscriverle."},
    {1042, "Le impostazioni conservate da un aggiornamento precedente di questo bracciale non possono essere usate: "
           "%s.\r\nL'aggiornamento si ferma prima di modificare qualsiasi cosa. Per aggiornare con le impostazioni che "
           "il bracciale contiene ora, spostare altrove il file %s."},
    {1043, "Non è stato possibile conservare le impostazioni del bracciale su questo computer; l'aggiornamento si "
           "ferma quindi prima di modificare qualsiasi cosa.\r\n%s"},
};

// Italian console lines. Each row keeps the field types of the English line with the same id, for
// example %u then %d in 2001, so one printf call with one set of arguments works for every
// language.
constexpr Entry kItalianConsole[] = {
    {2001, "Aggiornamento del bracciale su COM%u (tipo di porta %d)"},
    {2002, "Le impostazioni di questo bracciale da un aggiornamento precedente non terminato sono conservate in %s."},
    {2003, "Eseguire di nuovo con --resume per riscriverle sul bracciale, oppure spostare altrove quel file per "
           "aggiornare con le impostazioni che il bracciale contiene ora."},
    {2004, "Le impostazioni del bracciale sono conservate in %s; eseguire di nuovo con --resume per riscriverle "
           "sul bracciale."},
    {2005, "Le impostazioni conservate in %s da un aggiornamento precedente sono state riscritte sul bracciale."},
    {2006, "Nessun aggiornamento precedente di questo bracciale ha conservato impostazioni su questo computer; sono state "
           "usate le impostazioni che conteneva."},
};

// Spanish window texts. Like English, 125 and 131 break lines with \n alone, while 1027 to 1043
// use \r\n. Texts 1027, 1028, 1029 and 1034 split a message into separate lines, and 1027 ends
// with the two integers of (rc=%d,%d) in the English order.
constexpr Entry kSpanishTable[] = {
    {101, "&Acerca del Asistente de actualización de firmware de Norvale..."},
    {103, "Asistente de actualización de firmware de Norvale"},
    {104, "¿Seguro que desea cancelar?"},
    {106, "Buscando brazaletes conectados...espere."},
    {108, "Búsqueda completada."},
    {113, " "},
    {119, "Póngase en contacto con el servicio de atención al cliente de Norvale para obtener ayuda."},
    {120, "Haga clic en 'Siguiente' para continuar."},
    {121, "La búsqueda falló con el código de error %d."},
    {123, "Las siguientes pantallas le guiarán en la instalación del nuevo firmware de su brazalete Norvale."},
    {124, "La actualización del firmware se realizó correctamente. Haga clic en 'Finalizar' para cerrar esta "
          "ventana."},
    {125, "Si tiene problemas para actualizar el firmware de su brazalete, póngase en contacto con el servicio de "
          "atención al cliente de Norvale.\n\nEncontrará los datos de contacto en nuestro sitio web."},
    {126, "Nota: este proceso borrará todos los datos del brazalete. Recupere los datos que desee conservar antes "
          "de continuar."},
    {127, "No se detectó ningún brazalete. Asegúrese de que el brazalete esté conectado al cable USB y vuelva a "
          "intentarlo."},
    {128, "Se detectó más de 1 brazalete. Desconecte todos los brazaletes excepto el que desea actualizar y vuelva "
          "a intentarlo."},
    {129, "Se detectó un brazalete. Se actualizará a la versión de firmware %s."},
    {130, "La actualización del firmware finalizó correctamente."},
    {131, "La actualización del firmware se realizó correctamente. Haga clic en 'Finalizar' para cerrar esta "
          "ventana.\n\nSi su brazalete estaba emparejado con un dispositivo Bluetooth, tendrá que volver a "
          "emparejarlos."},
    {134, "Listo"},
    {135, "Borrando el brazalete..."},
    {136, "Transfiriendo el firmware, espere..."},
    {137, "Actualización del firmware en curso."},
    {138, "Actualización del firmware detenida."},
    {139, "Reiniciando el brazalete..."},
    {140, "Ajustando el reloj del brazalete..."},
    {1015, "Haga clic en 'Siguiente' para actualizar este brazalete."},
    {1016, "Se produjo un error al cargar el firmware, código de error = %d. Póngase en contacto con el servicio de "
           "atención al cliente de Norvale."},
    {1017, "Copyright (C) Norvale, Inc. Reservados todos los derechos."},
    {1019, "Norvale y el brazalete Norvale son marcas comerciales de Norvale, Inc."},
    {1020, "< &Atrás"},
    {1021, "&Siguiente >"},
    {1022, "Cancelar"},
    {1023, "Finalizar"},
    {1024, "Versión %s"},
    {1025, "Comprobando el nivel de la batería..."},
    {1026, "El nivel de la batería del brazalete es demasiado bajo para actualizar el firmware. Sustituya la batería "
           "por una nueva y vuelva a intentarlo."},
    {1027, "Se produjo un error al comunicarse con el brazalete. Póngase en contacto con el servicio de atención al "
           "cliente de Norvale.\r\n(rc=%d,%d)"},
    {1028, "Se produjo un error al comunicarse con el brazalete.\r\nEs posible que la batería esté agotada; "
           "sustitúyala por una nueva y vuelva a intentarlo.\r\nSi los problemas continúan, póngase en contacto con "
           "el servicio de atención al cliente de Norvale."},
    {1029, "Se produjo un error al comunicarse con el brazalete.\r\nDesconecte el brazalete, espere 5 segundos, "
           "vuelva a conectarlo e inténtelo de nuevo.\r\nSi los problemas continúan, póngase en contacto con el "
           "servicio de atención al cliente de Norvale."},
    {1030, "No mueva el brazalete ni el cable USB mientras se realiza la actualización."},
    {1031, "El nivel de la batería del brazalete es demasiado bajo para actualizar el firmware. Déjelo conectado "
           "cargando al menos 30 minutos y vuelva a intentarlo."},
    {1032, "Norvale, Inc."},
    {1033, "https://www.norvale.example/support"},
    {1034, "Se produjo un error al comunicarse con el brazalete.\r\nEs posible que la batería esté agotada; deje el "
           "brazalete conectado cargando al menos 30 minutos y vuelva a intentarlo.\r\nSi los problemas continúan, "
           "póngase en contacto con el servicio de atención al cliente de Norvale."},
    {1035, "Asistente de actualización de firmware de Norvale\u00ae"},
    {1036, "Preferencias..."},
    {1040, "Una actualización anterior de este brazalete no terminó. El reloj, los mensajes, los recordatorios y los "
           "contadores que leyó del brazalete se conservan en este equipo.\r\n\r\n¿Desea volver a escribirlos en el "
           "brazalete? De lo contrario, el brazalete conserva lo que contiene ahora y los ajustes conservados se "
           "descartan."},
    {1041, "Estos ajustes no se volvieron a escribir en el brazalete: %s.\r\nSe conservan en %s y la próxima "
           "actualización de este brazalete ofrecerá volver a escribirlos."},
    {1042, "Los ajustes conservados de una actualización anterior de este brazalete no se pueden usar: %s.\r\nLa "
           "actualización se detiene antes de cambiar nada. Para actualizar con los ajustes que el brazalete contiene "
           "ahora, mueva el archivo %s a otro lugar."},
    {1043, "No se pudieron conservar los ajustes del brazalete en este equipo, por lo que la actualización se detiene "
           "antes de cambiar nada.\r\n%s"},
};

// Spanish console lines, the last table that kTables refers to. A language is only found by
// table_of and has_table once it has a window table, a console table and a row in kTables.
// strings_for_locale also needs its own static object and branch before a locale name can select
// it.
constexpr Entry kSpanishConsole[] = {
    {2001, "Actualizando el brazalete en COM%u (tipo de puerto %d)"},
    {2002, "Los ajustes de este brazalete de una actualización anterior que no terminó se conservan en %s."},
    {2003, "Vuelva a ejecutar con --resume para escribirlos de nuevo en el brazalete, o mueva ese archivo a "
           "otro lugar para actualizar con los ajustes que el brazalete contiene ahora."},
    {2004, "Los ajustes del brazalete se conservan en %s; vuelva a ejecutar con --resume para escribirlos de "
           "nuevo en el brazalete."},
    {2005, "Los ajustes conservados en %s por una actualización anterior se escribieron de nuevo en el brazalete."},
    {2006, "Ninguna actualización anterior de este brazalete conservó ajustes en este equipo; se usaron los ajustes que "
           "contenía."},
};

// Ties a language code to its two tables. find searches texts before console, so if an id ever
// appeared in both spans, the window text would win and the console line would never be returned.
struct LanguageTable {
  // Compared by equality with the value passed to table_of and has_table. The values in kTables
  // are the kEnglish to kSpanish constants declared outside this file.
  uint32_t language;
  // A span over one of the constexpr arrays above. It only views that array, so the row stays
  // small and the texts it reaches live for the whole program.
  std::span<const Entry> texts;    // the window's texts
  std::span<const Entry> console;  // the console mode's own lines
};

// English must stay in the first row: table_of falls back to kTables[0], and Strings::text reads
// kTables[0] directly. table_of and has_table scan the five rows in the order written here and
// stop at the first row whose language matches.
constexpr LanguageTable kTables[] = {
    {kEnglish, kEnglishTable, kEnglishConsole}, {kGerman, kGermanTable, kGermanConsole},
    {kFrench, kFrenchTable, kFrenchConsole},    {kItalian, kItalianTable, kItalianConsole},
    {kSpanish, kSpanishTable, kSpanishConsole},
};

// A language's table; English for a language without one.
const LanguageTable& table_of(uint32_t language) {
  // A linear scan over the five rows that returns a reference to the first row whose language
  // equals the argument. The result refers into the static kTables array, so it stays valid after
  // the call.
  for (const LanguageTable& table : kTables)
    if (table.language == language) return table;
  // A code with no row, such as any value other than the five constants, reads the English row.
  // table_ids and console_line_ids call has_table first, so they do not mistake this fallback for
  // a real match.
  return kTables[0];
}

// Runs the same scan as table_of but only reports whether a row exists. A caller can then tell a
// code that really has a table from one that table_of would silently map to English.
bool has_table(uint32_t language) {
  for (const LanguageTable& table : kTables)
    if (table.language == language) return true;
  // Reached for every code that matches none of the five rows in kTables.
  return false;
}

// Returns a copy of the text for id in the given row, or an empty string when neither span holds
// the id. Every shown text is non-empty (113 is a single space), so an empty result means the id
// is missing. It never means a text that is blank on purpose.
std::string find(const LanguageTable& table, uint32_t id) {
  // The braces build a list of copies of the two spans; each copy is only a view, so the texts
  // themselves are not copied. Window texts are searched first, then console lines, each in stored
  // order. For the English row there are 50 window texts and 6 console lines, so id 2006 or an
  // unknown id costs 56 comparisons, and id 101 costs one.
  for (std::span<const Entry> entries : {table.texts, table.console})
    for (const Entry& e : entries)
      if (e.id == id) return e.text;
  // There is no fallback to English here. If a translated table lacks an id, LanguageStrings for
  // that language returns this empty string even though the English table holds a text for that
  // id.
  return {};
}

// Collects the ids of one span in stored order, without sorting or removing duplicates. table_ids
// and console_line_ids therefore list the ids as the table is written, for example 101, 103, 104
// and so on for the English window texts.
std::vector<uint32_t> ids_of(std::span<const Entry> entries) {
  std::vector<uint32_t> ids;
  // One push for each entry. For the 50 English window texts the vector ends with 50 ids, the last
  // being 1043. For each console table it holds the six ids 2001 to 2006.
  for (const Entry& e : entries) ids.push_back(e.id);
  return ids;
}

}  // namespace

// Always reads English, whatever language the program runs in, because kTables[0] is the English
// row. An id found in neither English span gives an empty string.
std::string Strings::text(uint32_t id) const { return find(kTables[0], id); }

// Stores the code as given without checking it. An unknown code is only resolved to English later,
// inside each call to text, by way of table_of.
LanguageStrings::LanguageStrings(uint32_t language) : language_(language) {}

// Finds the row again on every call instead of keeping it. For a code without a row, this returns
// the English texts through the fallback in table_of.
std::string LanguageStrings::text(uint32_t id) const { return find(table_of(language_), id); }

// Lists the ids of a language's window texts. An empty vector means the language has no table,
// which differs from text: text falls back to English for such a code.
std::vector<uint32_t> table_ids(uint32_t language) {
  // has_table is checked first because table_of alone would return the English row for an unknown
  // code. Without the check, an unsupported language would appear to have every English id.
  return has_table(language) ? ids_of(table_of(language).texts) : std::vector<uint32_t>{};
}

// Does for the console lines what table_ids does for the window texts. For each of the five
// languages the result is 2001 to 2006 in order, and for any other code it is empty.
std::vector<uint32_t> console_line_ids(uint32_t language) {
  return has_table(language) ? ids_of(table_of(language).console) : std::vector<uint32_t>{};
}

// Returns a reference to one of five function-local static objects. The reference stays valid for
// the rest of the program, so callers may keep it instead of calling this function again.
const LanguageStrings& strings_for_locale(const std::string& locale_name) {
  // Constructed once, on the first call. C++ initializes function-local statics in a thread-safe
  // way, so two threads making the first call at the same time still construct each object only
  // once.
  static const LanguageStrings english(kEnglish), german(kGerman), french(kFrench), italian(kItalian),
      spanish(kSpanish);
  // Will hold the leading run of letters from the locale name, lowercased, which the branches
  // below compare with two-letter language codes.
  std::string language;
  for (char c : locale_name) {
    // Stops at the first character that is not a letter, so de_DE.UTF-8 gives de and fr-CA gives
    // fr. The cast to unsigned char keeps isalpha defined for bytes above 127, which a plain char
    // could pass as negative values.
    if (!std::isalpha(static_cast<unsigned char>(c))) break;
    // Lowercasing lets names such as DE or Es_ES match. A name like German_Germany yields german,
    // which matches none of the branches below and so reads English.
    language += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Only an exact two-letter match selects a translation. Names that yield deu or c (from C), and
  // an empty name, all fall through to English.
  if (language == "de") return german;
  if (language == "fr") return french;
  if (language == "it") return italian;
  if (language == "es") return spanish;
  // Returned for every other name, including an empty locale name and one that begins with a
  // non-letter such as a digit or a dot.
  return english;
}

}  // namespace nv::wizard
