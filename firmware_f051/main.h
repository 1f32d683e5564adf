// Board A's own part of the application frame: its host UART and its set-up steps.
#pragma once

#include "BoardFrame.h"
#include "BoardSetup.h"

extern UART_HandleTypeDef huart1;

// Board A set-up steps, in the order main calls them (Tim17_Config is the shared
// one); each ends in errorTrap when a HAL call reports anything but HAL_OK.
void SystemClock_Config();
void Gpio_Config();
void Adc_Config();
void Tim1_Config();
void Usart1_Config();
void Iwdg_Config();
