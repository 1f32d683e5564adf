/*
 * Gives a serial record inert defaults: with answerNo in both query slots, communicate neither
 * reads nor sends request or reply bytes, and noRoom holds back scope stream frames.
 */
#include "SerialGeneric.h"

namespace {

void sendNothing(SerialInterface*, uint8_t) {}
uint8_t receiveZero(SerialInterface*) {
    return 0;
}
uint8_t answerNo(SerialInterface*) {
    return 0;
}
int32_t noRoom(SerialInterface*) {
    return 0;
}
void flushNothing(SerialInterface*) {}

}  // namespace

void initSerialGeneric(SerialInterface* serial) {
    serial->sendSerial = sendNothing;
    serial->receiveSerial = receiveZero;
    serial->isReceiveDataAvailable = answerNo;
    serial->isSendReady = answerNo;
    serial->getTxFifoFree = noRoom;
    serial->flush = flushNothing;
}
