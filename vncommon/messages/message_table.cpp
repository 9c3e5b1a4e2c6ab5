/*
 * Holds the English and French text of the library's report codes and builds from them the lookup
 * table that reports are formatted with. The rows live in one constant array; TarnMessageTexts
 * exposes them as they are, while TarnMessageTable copies them once into a platform::MessageTable
 * keyed by code and language. CMessage passes that table to its event source, and
 * FormatModuleMessage looks codes up in it directly. A new message therefore needs a constant in
 * message_codes.h and one row here, and both paths then find it.
 */
#include "vncommon/messages/message_table.h"

#include "vncommon/messages/message_codes.h"

namespace {

using namespace tarn::messages;

constexpr TarnMessageText kTexts[] = {
    {kDspStatusUnknown, u"InitKernel : constTMManDSPStatusUnknown.\r\n",
     u"InitKernel : état du DSP inconnu (constTMManDSPStatusUnknown).\r\n"},
    {kDsdNeedsDigitalDaughterCard, u"You need a AES/EBU or a SDIF daughtercard for DSD.\r\n",
     u"Une carte fille AES/EBU ou SDIF est nécessaire pour le DSD.\r\n"},
    {kHostPciResponseSlow,
     u"Host PCI response time slow (>20%) for proper Ondrel Audio Processing in real time.\r\n",
     u"Temps de réponse PCI de l'hôte lent (>20%) pour un traitement audio Ondrel correct en "
     u"temps réel.\r\n"},
    {kDspStartFailed, u"DSP(%1) doesn't start properly.\r\n",
     u"Le DSP(%1) ne démarre pas correctement.\r\n"},
    {kDriverOpenFailed,
     u"Tarn.dll can't open %1. The driver is probably not installed or not started.\r\n",
     u"Tarn.dll ne peut pas ouvrir %1. Le pilote n'est probablement pas installé ou pas "
     u"démarré.\r\n"},
    {kDspOpenFailed, u"InitKernel: tmmanDSPOpen Failed.\r\n",
     u"InitKernel : échec de tmmanDSPOpen.\r\n"},
    {kDspGetInfoFailed, u"InitKernel: tmmanDSPGetInfo Failed.\r\n",
     u"InitKernel : échec de tmmanDSPGetInfo.\r\n"},
    {kControllerAttachFailed, u"InitKernel: Controller.AttachDsp Failed.\r\n",
     u"InitKernel : échec de Controller.AttachDsp.\r\n"},
    {kAllocatorAttachFailed, u"InitKernel: Allocator.AttachDsp Failed.\r\n",
     u"InitKernel : échec de Allocator.AttachDsp.\r\n"},
    // The path is written with each backslash doubled, as the text has always shown it.
    {kCardRegistryKeyMissing,
     u"InitKernel: Registry key not found (Software\\\\Corvane\\\\Tarn\\\\Trimedia).\r\n",
     u"InitKernel : clé de registre introuvable (Software\\\\Corvane\\\\Tarn\\\\Trimedia).\r\n"},
    {kDspLoadError, u"tmmanDSPLoad Error: %1.\r\n", u"Erreur tmmanDSPLoad : %1.\r\n"},
    {kBoardHardwareError, u"Board (#%1) Hardware error:\r\n%2.\r\n",
     u"Carte (#%1) erreur matérielle :\r\n%2.\r\n"},
    {kNoFreeOndrelCard, u"There is no Ondrel card in the system or all are already used.\r\n",
     u"Aucune carte Ondrel dans le système, ou toutes sont déjà utilisées.\r\n"},
    {kZormaMasterCannotAcquireBus,
     u"Master board can't acquire the ZORMA bus.\r\nPlease check the ribbon cable.\r\n",
     u"La carte maître ne peut pas prendre le bus ZORMA.\r\nVeuillez vérifier la nappe.\r\n"},
    {kZormaSlaveNotFound,
     u"Slave board (#%1) not found on the ZORMA bus.\r\nPlease check the ribbon cable.\r\n",
     u"Carte esclave (#%1) introuvable sur le bus ZORMA.\r\nVeuillez vérifier la nappe.\r\n"},
    {kZormaMasterAlreadyPresent,
     u"There is already a Master on the ZORMA bus.\r\nPlease check the ribbon cable.\r\n",
     u"Il y a déjà un maître sur le bus ZORMA.\r\nVeuillez vérifier la nappe.\r\n"},
    {kZormaRoutingInvalid, u"The ZORMA routing is not valid; please, configure it in the next page.\r\n",
     u"Le routage ZORMA n'est pas valide ; veuillez le configurer dans la page suivante.\r\n"},
    {kZormaHardwareChanged,
     u"Your hardware configuratio has changed; please, configure the ZORMA I/O routing in "
     u"the next page.\r\n",
     u"Votre configuration matérielle a changé ; veuillez configurer le routage des E/S ZORMA "
     u"dans la page suivante.\r\n"},
    {kDirectIoBuffersError, u"DirectI/O buffers error (check driver version).\r\n",
     u"Erreur des tampons DirectI/O (vérifiez la version du pilote).\r\n"},
    {kWrongOndrelDriverVersion, u"Wrong TMOnd driver version.\r\n", u"Version du pilote TMOnd incorrecte.\r\n"},
    {kWrongPnx1300DriverVersion, u"Wrong PNX1300.sys driver version.\r\n",
     u"Version du pilote PNX1300.sys incorrecte.\r\n"},
    {kWrongPnx1500DriverVersion, u"Wrong PNX1500.sys driver version.\r\n",
     u"Version du pilote PNX1500.sys incorrecte.\r\n"},
    {kWrongPnx1700DriverVersion, u"Wrong PNX1700.sys driver version.\r\n",
     u"Version du pilote PNX1700.sys incorrecte.\r\n"},
    {kWrongMemoryDriverVersion, u"Wrong TesselMemory driver version.\r\n",
     u"Version du pilote TesselMemory incorrecte.\r\n"},
    {kHostPciResponseTooLong,
     u"Host PCI response time too long (>50%) for proper Ondrel Audio Processing in real "
     u"time.\r\n",
     u"Temps de réponse PCI de l'hôte trop long (>50%) pour un traitement audio Ondrel correct "
     u"en temps réel.\r\n"},
    {kHostPlaybackFifoStall, u"Host Playback FIFO stall.\r\n",
     u"Blocage de la FIFO de lecture de l'hôte.\r\n"},
    {kHostRecordFifoStall, u"Host Record FIFO stall.\r\n",
     u"Blocage de la FIFO d'enregistrement de l'hôte.\r\n"},
    {kWaveDriverAttachFailed, u"Failed to attach to Wave I/O driver.\r\n",
     u"Impossible de se connecter au pilote Wave I/O.\r\n"},
    {kDirectSoundInitFailed, u"Failed to init Direct Sound.\r\n", u"Impossible d'initialiser Direct Sound.\r\n"},
    {kDirectSoundUnknownEvent, u"HostDSound: Event unknown.\r\n", u"HostDSound : événement inconnu.\r\n"},
    {kAsioAttachFailed, u"Failed to attach to ASIO driver.\r\n",
     u"Impossible de se connecter au pilote ASIO.\r\n"},
    {kAsioConfigurationError, u"ASIO configuration error.\r\n", u"Erreur de configuration ASIO.\r\n"},
    {kAsioTimeout, u"ASIO TIMEOUT.\r\n", u"Délai ASIO dépassé.\r\n"},
    {kAsioBufferSizeError, u"ASIO buffer size error (must be a multiple of 64).\r\n",
     u"Erreur de taille de tampon ASIO (doit être un multiple de 64).\r\n"},
    {kAsioSamplingRateChanged, u"ASIO sampling rate changed.\r\n",
     u"La fréquence d'échantillonnage ASIO a changé.\r\n"},
    {kAsioLatenciesChanged, u"ASIO latencies changed.\r\n", u"Les latences ASIO ont changé.\r\n"},
    {kAsioResetRequest, u"ASIO Reset Request: You have to restart the application.\r\n",
     u"Demande de réinitialisation ASIO : vous devez redémarrer l'application.\r\n"},
    {kAsioResyncRequest, u"ASIO Resync Request\r\n", u"Demande de resynchronisation ASIO\r\n"},
    {kPresetOpenFailed, u"Cannot open this preset.\r\n", u"Impossible d'ouvrir ce préréglage.\r\n"},
    {kPresetCreateFailed, u"Failed to create this preset.\r\n", u"Impossible de créer ce préréglage.\r\n"},
    {kOndrelOemDriverAttachFailed, u"Failed to attach to the Ondrel OEM audio driver.\r\n",
     u"Impossible de se connecter au pilote audio OEM Ondrel.\r\n"},
    {kHostAudioFrameDrop, u"Host Audio Engine Error: audio frame drop detected.\r\n",
     u"Erreur du moteur audio de l'hôte : perte de trame audio détectée.\r\n"},
    {kTesselRegistryPathError, u"Tessel registry path error.\r\n", u"Erreur du chemin de registre Tessel.\r\n"},
    {kTesselInitError, u"Tessel initialization error.\r\n", u"Erreur d'initialisation de Tessel.\r\n"},
    {kBoardNotSupportedByTessel, u"Board(%1) is not supported by Tessel.\r\n",
     u"La carte(%1) n'est pas prise en charge par Tessel.\r\n"},
    {kTimerPeriodReconfigured,
     u"HAL Timer Period not properly configured to 100us; This was solved: please reboot.\r\n",
     u"La période du timer HAL n'était pas réglée à 100us ; c'est corrigé : veuillez "
     u"redémarrer.\r\n"},
    {kTesselRuntimeReconfigured,
     u"Tessel RunTime is not properly configured; configuration updated. Please reboot the "
     u"computer.\r\n",
     u"Le RunTime Tessel n'est pas correctement configuré ; la configuration a été mise à "
     u"jour. Veuillez redémarrer l'ordinateur.\r\n"},
    {kWrongTesselRuntimeVersion, u"Wrong Tessel RunTime version; please upgrade the Tessel RunTime.\r\n",
     u"Version du RunTime Tessel incorrecte ; veuillez mettre à jour le RunTime Tessel.\r\n"},
    {kTesselInUse,
     u"Tessel is already used by another application; Please choose another platform from "
     u"\"Tarn Control\" panel or close this application.\r\n",
     u"Tessel est déjà utilisé par une autre application ; veuillez choisir une autre "
     u"plate-forme dans le panneau \"Tarn Control\" ou fermer cette application.\r\n"},
    {kTesselOutOfMemory, u"Not enough memory for Tessel operation.\r\n",
     u"Mémoire insuffisante pour le fonctionnement de Tessel.\r\n"},
    {kTesselNicStartFailed, u"Unable to start RTXTesselNIC.\r\n", u"Impossible de démarrer RTXTesselNIC.\r\n"},
    {kNoPriorityPrivilege,
     u"Increase Scheduling Priority privilege is not available.\r\nPlease add it in your user "
     u"rights (see the Installation Guide for details).\r\n",
     u"Le privilège d'augmentation de la priorité de planification n'est pas disponible.\r\n"
     u"Veuillez l'ajouter à vos droits d'utilisateur (voir le guide d'installation pour plus "
     u"de détails).\r\n"},
    {kTesselEngineDrop, u"Tessel Audio Engine Drop.\r\n", u"Perte du moteur audio Tessel.\r\n"},
    {kEffectEngineDrop, u"VST Engine Drop.\r\n", u"Perte du moteur VST.\r\n"},
    {kWrongHostCoreCount,
     u"Wrong number of Windows cores (when Hyper-Threading is enabled, the number of Windows "
     u"cores must be even).\r\nPlease select a correct number of cores from \"Tarn Control\" "
     u"panel.\r\n",
     u"Nombre de cœurs Windows incorrect (lorsque l'Hyper-Threading est activé, le nombre de "
     u"cœurs Windows doit être pair).\r\nVeuillez choisir un nombre de cœurs correct dans le "
     u"panneau \"Tarn Control\".\r\n"},
    {kHyperThreadingUnsupported,
     u"Hyper-Threading is not supported under Windows 32-bit.\r\nIt is mandatory to disable it "
     u"or use Windows 64-bit.\r\n",
     u"L'Hyper-Threading n'est pas pris en charge sous Windows 32 bits.\r\nIl faut le "
     u"désactiver ou utiliser Windows 64 bits.\r\n"},
    {kPlaybackInterruptInitError, u"Playback Interrupt initialization error.\r\n",
     u"Erreur d'initialisation de l'interruption de lecture.\r\n"},
    {kNoTesselNetworkAdapter, u"No Tessel Network Adapter found.\r\n",
     u"Aucune carte réseau Tessel trouvée.\r\n"},
    {kTesselNetworkAdapterDown, u"The Tessel Network Adapter is not properly configured or is disconnected.\r\n",
     u"La carte réseau Tessel n'est pas correctement configurée ou est déconnectée.\r\n"},
    {kTesselBootEntryNotChosen,
     u"To be able to start in Tessel mode you must select the Tessel entry at Windows boot.\r\n",
     u"Pour démarrer en mode Tessel, vous devez choisir l'entrée Tessel au démarrage de "
     u"Windows.\r\n"},
};

}  // namespace

// Returns a view of the array itself, with nothing copied. The array has static storage, so the
// span stays valid for the whole run and may be kept. The rows come in the order written above and
// carry both languages side by side, which suits code that walks all the messages; looking up one
// code in one language is the job of TarnMessageTable.
std::span<const TarnMessageText> TarnMessageTexts() { return kTexts; }

// Hands out shared ownership of one table. Each CMessage constructor passes it to an event source,
// a second time when it falls back to the default source name, and FormatModuleMessage asks for it
// on every call, so a call after the first must stay cheap: it copies a shared_ptr and builds
// nothing. The table is const to callers, so no one can add or change a text through the pointer
// once it is built.
std::shared_ptr<const platform::MessageTable> TarnMessageTable() {
    // Built on the first call, so a reporter constructed during static initialisation in another
    // source file still gets a full table. The language runs this initialiser once even if several
    // threads arrive together; the others wait for it to finish. If it throws, for example for
    // lack of memory, the next call tries again. The reporter in CMessage::Instance calls this
    // from its constructor, so the table is complete before that reporter is and is released after
    // it at exit.
    static const std::shared_ptr<const platform::MessageTable> table = [] {
        // Not const yet, because Add has to change it; the pointer becomes one to a const table
        // when the lambda's result is stored in the static.
        auto t = std::make_shared<platform::MessageTable>();
        // Reads the same array that TarnMessageTexts exposes, so the raw rows and the lookup table
        // cannot drift apart.
        for (const TarnMessageText& m : kTexts) {
            // Each row makes two entries under one code, told apart by language. For kAsioTimeout,
            // 0xC0020062 gets "ASIO TIMEOUT." as US English here and "Délai ASIO dépassé." as
            // French in the next call. Leaving out either call would leave every code without a
            // text of its own in that language. A third language would need another field in the
            // row and another Add here.
            t->Add(m.code, platform::LANGID_ENGLISH_US, std::u16string(m.english));
            t->Add(m.code, platform::LANGID_FRENCH, std::u16string(m.french));
        }
        // Reached only after the loop has added all the rows, so no caller can see a half-filled
        // table.
        return t;
    }();
    // Returns a copy of the pointer, not of the table. An event source that keeps its copy keeps
    // the table alive, even past the end of this static at exit.
    return table;
}
